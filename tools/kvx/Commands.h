// The handlers of the kvx commands.  Each takes the arguments after its
// command word (the USB 3 and log commands also accept the command word
// itself as argv[0]) and returns the exit status: 0, 1 when the work failed,
// 2 for a usage error (said on standard error; the caller adds the synopsis).
// The command table in kvx.cpp names them with their synopses and help.
#pragma once

// Every instrument (cmd_capture.cpp).
int kvx_cmd_list(int argc, char** argv);
int kvx_cmd_modes(int argc, char** argv);
int kvx_cmd_capture(int argc, char** argv);
// Audio recording into a WAV file (cmd_record.cpp).
int kvx_cmd_record(int argc, char** argv);
// USB 3 instruments (cmd_usb3.cpp).
int kvx_cmd_info(int argc, char** argv);
int kvx_cmd_reg(int argc, char** argv);
int kvx_cmd_reinit(int argc, char** argv);
// Connectors of the USB 3 instruments: link status, timing data (cmd_link.cpp).
int kvx_cmd_link(int argc, char** argv);
int kvx_cmd_timing(int argc, char** argv);
// Link-test services of the USB 3 instruments: EDID, DPCD, output pattern
// generators, CRCs, InfoFrames (cmd_edid.cpp).
int kvx_cmd_edid(int argc, char** argv);
int kvx_cmd_dpcd(int argc, char** argv);
int kvx_cmd_tpg(int argc, char** argv);
int kvx_cmd_crc(int argc, char** argv);
int kvx_cmd_infoframes(int argc, char** argv);
// Services of the USB 3 instruments (cmd_service.cpp).
int kvx_cmd_diag(int argc, char** argv);
int kvx_cmd_pd(int argc, char** argv);
int kvx_cmd_tests(int argc, char** argv);
int kvx_cmd_mem(int argc, char** argv);
// The library's remote log, without initialising it (cmd_log_listen.cpp).
int kvx_cmd_log_listen(int argc, char** argv);
