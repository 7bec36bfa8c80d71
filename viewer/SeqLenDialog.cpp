/*
 * Builds the "Recording" dialog: a tab widget holding a video page (frame count, a "Buffered"
 * check box and a hidden maximum label) and an audio page (duration in milliseconds), above OK and
 * Cancel buttons that end the dialog as accepted or rejected. Every widget is parented to the
 * dialog or to one of its pages, so Qt deletes them with the dialog.
 */
#include "SeqLenDialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include "Controls.h"

namespace kvx {

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    setObjectName("Form2");
    setWindowTitle("Recording");
    auto* column = new QVBoxLayout(this);
    PGC_Type = new QTabWidget(this);
    PGC_Type->setObjectName("PGC_Type");
    // With its tab bar hidden the user cannot switch pages; the page shown is the tab widget's
    // current one, which is the video page unless the index is changed, because that page was
    // added first.
    PGC_Type->tabBar()->hide();
    PGC_Type->setDocumentMode(true);
    TAB_Video = new QWidget;
    TAB_Video->setObjectName("TAB_Video");
    TAB_Audio = new QWidget;
    TAB_Audio->setObjectName("TAB_Audio");
    PGC_Type->addTab(TAB_Video, "Video frames");
    PGC_Type->addTab(TAB_Audio, "Audio recording");

    auto* video = new QVBoxLayout(TAB_Video);
    auto* row = new QHBoxLayout;
    Label1 = new QLabel("Number of frames to record: ", TAB_Video);
    Label1->setObjectName("Label1");
    UpDown1 = makeUpDownEdit("Edit1", "UpDown1", 1, 256, 5, TAB_Video);
    row->addWidget(Label1);
    row->addWidget(UpDown1);
    video->addLayout(row);
    CB_CaptureBuffered = new QCheckBox("Buffered", TAB_Video);
    CB_CaptureBuffered->setObjectName("CB_CaptureBuffered");
    CB_CaptureBuffered->setToolTip("Not supported");
    video->addWidget(CB_CaptureBuffered);
    LBL_MaxNumber = new QLabel("Max. number is: Not limited", TAB_Video);
    LBL_MaxNumber->setObjectName("LBL_MaxNumber");
    // Hidden from the start; nothing in this constructor shows it.
    LBL_MaxNumber->hide();
    video->addWidget(LBL_MaxNumber);
    video->addStretch(1);

    auto* audio = new QVBoxLayout(TAB_Audio);
    auto* audioRow = new QHBoxLayout;
    Label2 = new QLabel("Recording duration, msec:", TAB_Audio);
    Label2->setObjectName("Label2");
    UpDown2 = makeUpDownEdit("Edit2", "UpDown2", 100, 30000, 5000, TAB_Audio);
    // The arrow keys and spin buttons change the duration in steps of 100 ms.
    UpDown2->setSingleStep(100);
    audioRow->addWidget(Label2);
    audioRow->addWidget(UpDown2);
    audio->addLayout(audioRow);
    audio->addStretch(1);
    column->addWidget(PGC_Type);

    auto* buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    // As the default button, OK is triggered by Enter anywhere in the dialog.
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    column->addLayout(buttons);
    // OK: modal result OK; Cancel (also Esc, and closing the window): Cancel.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace kvx
