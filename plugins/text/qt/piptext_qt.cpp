// The ASCII-upload plug-in's windows over Qt: the options dialog, the file dialog and the
// progress window with its Cancel button, each centred over the host's frame window.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <cstdio>

#include "plugins/text/piptext.h"

namespace {

// In the middle of the owner; where the owner is smaller, the left edges or the tops meet.
void center_over(QWidget* owner, QWidget* w) {
    // Both callers fix the size first, so this cannot change it; the sizes read below are then the
    // final ones.
    w->adjustSize();
    if (!owner) {
        w->show();
        return;
    }
    const QRect o = owner->frameGeometry();
    const QSize s = w->frameSize();
    // An owner 800 wide at x 100 puts the 180 wide options dialog at 100 + 620 / 2 = 410; an owner
    // 150 wide puts it at the owner's left edge.
    const int x = o.width() < s.width() ? o.left() : o.left() + (o.width() - s.width()) / 2;
    const int y = o.height() < s.height() ? o.top() : o.top() + (o.height() - s.height()) / 2;
    w->move(x, y);
    w->show();
}

// Closing only sets a flag, which send_file polls through piptext_progress_alive. The object must
// outlive the user's click, because the send loop still holds its pointer until
// piptext_progress_close.
class Progress : public QDialog {
   public:
    using QDialog::QDialog;
    bool closed = false;
    QLabel* sent = nullptr;

   protected:
    void closeEvent(QCloseEvent* e) override {
        closed = true;
        e->accept();
    }
    // Escape arrives here. The window stays visible until the send loop sees the flag and closes
    // it.
    void reject() override { closed = true; }
};

}  // namespace

bool piptext_options_dialog(void* owner, PipTextOptions* options) {
    QDialog dlg(static_cast<QWidget*>(owner));
    dlg.setObjectName("piptext_options");
    dlg.setWindowTitle("ASCII Upload Options");
    auto* echo = new QCheckBox("Show Echo", &dlg);
    echo->setObjectName("echo");
    echo->setChecked(options->show_echo != 0);
    auto* label = new QLabel("Delay", &dlg);
    auto* delay = new QLineEdit(&dlg);
    delay->setObjectName("delay");
    // Set before the text, so the limit holds for the stored value as well as for typing.
    delay->setMaxLength(3);
    char text[16];
    // Pads with zeros to three digits: 20 shows as "020", which toInt reads back in base 10 as 20.
    std::snprintf(text, sizeof text, "%3.3d", options->delay_ms);
    delay->setText(text);
    auto* unit = new QLabel("ms", &dlg);
    auto* ok = new QPushButton("OK", &dlg);
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", &dlg);
    cancel->setObjectName("cancel");
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    echo->setGeometry(10, 10, 160, 22);
    label->setGeometry(10, 40, 50, 22);
    delay->setGeometry(60, 40, 50, 22);
    unit->setGeometry(115, 40, 30, 22);
    ok->setGeometry(10, 75, 70, 26);
    cancel->setGeometry(90, 75, 70, 26);
    dlg.setFixedSize(180, 110);
    center_over(static_cast<QWidget*>(owner), &dlg);
    // Cancel, Escape and closing the window all leave the caller's block untouched.
    if (dlg.exec() != QDialog::Accepted) return false;
    // An empty or non-numeric entry becomes 0, with which send_file makes no pause.
    options->delay_ms = delay->text().toInt();
    options->show_echo = echo->isChecked() ? 1 : 0;
    return true;
}

bool piptext_choose_file(void* owner, const char* initial, std::string& chosen) {
    QString start = QString::fromLocal8Bit(initial);
    const QString name =
        QFileDialog::getOpenFileName(static_cast<QWidget*>(owner), "File to send", start);
    if (name.isEmpty()) return false;
    // Goes back to the local 8-bit encoding because send_file hands these bytes to fopen.
    chosen = QFileInfo(name).absoluteFilePath().toLocal8Bit().toStdString();
    return true;
}

void* piptext_progress_open(void* owner, const char* file) {
    auto* p = new Progress(static_cast<QWidget*>(owner));
    p->setObjectName("piptext_progress");
    p->setWindowTitle("Ascii Transfer");
    auto* l1 = new QLabel("Filename:", p);
    auto* name = new QLabel(QString::fromLocal8Bit(file), p);
    auto* l2 = new QLabel("Sent:", p);
    p->sent = new QLabel("-", p);
    p->sent->setObjectName("sent");
    l1->setGeometry(10, 10, 70, 20);
    name->setGeometry(80, 10, 260, 20);
    l2->setGeometry(10, 35, 70, 20);
    p->sent->setGeometry(80, 35, 260, 20);
    auto* cancel = new QPushButton("Cancel", p);
    cancel->setObjectName("cancel");
    cancel->setGeometry(10, 62, 80, 26);
    // The send loop tests the flag after reading a character and before sending it, so a click
    // during a pause lets no further character out.
    QObject::connect(cancel, &QPushButton::clicked, p, [p] { p->closed = true; });
    p->setFixedSize(350, 98);
    center_over(static_cast<QWidget*>(owner), p);
    return p;
}

bool piptext_progress_alive(void* progress) {
    return !static_cast<Progress*>(progress)->closed;
}

// The number counts characters sent, not bytes of the file: "abc" with CR LF adds 4, not 5.
void piptext_progress_sent(void* progress, long sent) {
    static_cast<Progress*>(progress)->sent->setText(QString::number(sent));
}

void piptext_progress_close(void* progress) {
    // The labels and the button are children of the dialog and go with it; the pointer is invalid
    // from here on.
    delete static_cast<Progress*>(progress);
}
