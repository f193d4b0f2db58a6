// The toolbar of bitmap buttons and the status line of five fields: they draw what the status
// core computes, place themselves by its layout rules and post their clicks as commands.
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "resources/bitmaps.h"
#include "resources/dialog1.h"
#include "resources/dialogs.h"
#include "shell/status.h"
#include "window/qt_shell.h"

namespace {

// Draws the status core's border lines, whose y counts upwards from the bottom edge.
void draw_border(QPainter& p, const QWidget* w, int mode) {
    BorderLine lines[4];
    border_lines(w->width(), w->height(), mode, lines);
    const int top = w->height() - 1;
    for (const BorderLine& l : lines) {
        p.setPen(l.colour == kBorderWhite ? QColor(Qt::white) : QColor(Qt::darkGray));
        p.drawLine(l.x1, top - l.y1, l.x2, top - l.y2);
    }
}

// ---- Status sink --------------------------------------------------------------------------

QAbstractButton* status_button(int id) {
    if (!qt_shell.status) return nullptr;
    for (const StatusField& f : qt_shell.status->fields)
        if (f.id == id) return f.button;
    return nullptr;
}

bool status_set_text(int id, const char* text) {
    QAbstractButton* b = status_button(id);
    if (!b) return false;
    // A log name pattern holds "&": shown as it is, not as a mnemonic mark.
    b->setText(QString::fromUtf8(text).replace(QLatin1Char('&'), QLatin1String("&&")));
    return true;
}

bool status_set_check(int state) {
    auto* box = static_cast<StatusCheckBox*>(status_button(kCmdLogToggle));
    if (!box) return false;
    box->setCheckState(state == kCheckChecked         ? Qt::Checked
                       : state == kCheckIndeterminate ? Qt::PartiallyChecked
                                                      : Qt::Unchecked);
    return true;
}

const StatusSink kStatusSink = {status_set_text, status_set_check, frame_title_take};

}  // namespace

// ---- Toolbar ------------------------------------------------------------------------------

ToolButton::ToolButton(int command, QWidget* parent) : QAbstractButton(parent), id(command) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kToolbarButtonSize, kToolbarButtonSize);
    if (const char* const* xpm = bitmap_xpm(id)) setIcon(QIcon(QPixmap(xpm)));
    connect(this, &QAbstractButton::clicked, this, [this] { shell_post(id); });
}

void ToolButton::paintEvent(QPaintEvent*) {
    if (parentWidget() && x() + width() > parentWidget()->width()) return;
    QPainter p(this);
    const QPixmap pm = icon().pixmap(kToolbarButtonSize, kToolbarButtonSize);
    p.drawPixmap(0, 0, pm);
    if (!isEnabled())  // halftone: every other pixel in the background colour
        p.fillRect(rect(), QBrush(palette().color(QPalette::Window), Qt::Dense4Pattern));
    draw_border(p, this, isDown() ? -1 : 0);
}

ToolbarWidget::ToolbarWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    for (int id : toolbar_slots)
        if (id != kToolbarGap) buttons.push_back(new ToolButton(id, this));
}

void ToolbarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    draw_border(p, this, 0);
}

void ToolbarWidget::resizeEvent(QResizeEvent*) {
    ToolbarButton placed[kToolbarButtons];
    toolbar_layout(width(), placed);
    for (const ToolbarButton& b : placed) {
        for (ToolButton* button : buttons) {
            if (button->id != b.id) continue;
            button->move(b.x, b.y);
            button->setVisible(b.visible);
        }
    }
}

void ToolbarWidget::mouseDoubleClickEvent(QMouseEvent*) {
    shell_post(kCmdJumpWindow);
}

ToolbarWidget* toolbar_create(QWidget* parent) {
    auto* bar = new ToolbarWidget(parent);
    bar->setGeometry(0, 0, 800, kToolbarHeight);
    return bar;
}

void toolbar_enable(int id, bool on) {
    if (!qt_shell.toolbar) return;
    for (ToolButton* b : qt_shell.toolbar->buttons)
        if (b->id == id) b->setEnabled(on);
}

void set_toolbar_visible(bool on) {
    qt_shell.toolbar_height = on ? kToolbarHeight : 0;
    if (qt_shell.toolbar) qt_shell.toolbar->setVisible(on);
}

// ---- Status line --------------------------------------------------------------------------

StatusLineWidget::StatusLineWidget(QWidget* parent) : QWidget(parent) {
    const DialogTemplate* t = dialog_find(kDlgStatusLine);
    const QFontMetrics fm(font());
    const int ux = fm.averageCharWidth(), uy = fm.height();
    template_height = t ? t->cy * uy / 8 : fm.height() + 8;
    if (!t) return;
    for (const ControlTemplate& c : t->controls) {
        QAbstractButton* b;
        if (c.kind == ControlKind::Check) {
            auto* box = new StatusCheckBox(this);
            box->setTristate(c.flags & kCtlTriState);
            b = box;
        } else {
            auto* push = new QPushButton(this);
            push->setFlat(true);
            b = push;
        }
        b->setFocusPolicy(Qt::NoFocus);
        const int x = c.x * ux / 4, w = c.cx * ux / 4;
        b->setGeometry(x, c.y * uy / 8, w, c.cy * uy / 8);
        const int id = c.id;
        connect(b, &QAbstractButton::clicked, b, [id] { shell_post(id); });
        fields.push_back({id, b, x, w});
    }
}

void StatusLineWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    draw_border(p, this, 0);
}

void StatusLineWidget::resizeEvent(QResizeEvent*) {
    for (const StatusField& f : fields)
        f.button->setVisible(status_field_visible({f.id, f.x, f.width}, width()));
}

void StatusLineWidget::mouseDoubleClickEvent(QMouseEvent*) {
    shell_post(kCmdJumpTerminal);
}

StatusLineWidget* statusline_create(QWidget* parent) {
    auto* line = new StatusLineWidget(parent);
    line->resize(800, line->template_height);
    status_install_sink(&kStatusSink);
    return line;
}

void set_statusline_visible(bool on) {
    StatusLineWidget* line = qt_shell.status;
    qt_shell.status_height = on && line ? line->template_height : 0;
    if (line) line->setVisible(on);
}
