// A private Xvfb server for the viewer tests that read what the X server
// shows: started on a free display number (Xvfb picks it and reports it
// through -displayfd) with one screen of the size given, ended with the test
// process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>

namespace kvxtest {

class PrivateXServer {
public:
    static QString executable() { return QStandardPaths::findExecutable("Xvfb"); }

    // Starts the server; the display name (":N"), or an empty text with the
    // reason in *error.
    QString start(const QString& screen, QString* error)
    {
        const QByteArray program = executable().toLocal8Bit();
        if (program.isEmpty()) {
            *error = "Xvfb is not installed";
            return QString();
        }
        int fds[2];
        if (pipe(fds) != 0) {
            *error = "pipe failed";
            return QString();
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const QByteArray fd = QByteArray::number(fds[1]);
        const QByteArray size = screen.toLatin1();
        // -noreset: the server would otherwise reset whenever its last client
        // leaves, refusing connections meanwhile.
        const char* argv[] = {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", size.constData(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test process
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execv(program.constData(), const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && !number.contains('\n') && poll(&p, 1, 10000) > 0) {
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<int>(n));
        }
        close(fds[0]);
        if (!number.contains('\n')) {
            *error = "Xvfb did not report its display";
            stop();
            return QString();
        }
        return ":" + QString::fromLatin1(number.left(number.indexOf('\n')));
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    ~PrivateXServer() { stop(); }

private:
    pid_t pid_ = -1;
};

}  // namespace kvxtest
