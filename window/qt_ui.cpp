// The user-interface service over Qt: dialogs built from the resource templates and read back
// by control id (with their tips), message boxes, the file and directory dialogs, the info line,
// tones; and the help window.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "resources/dialog1.h"
#include "resources/dialogs.h"
#include "resources/help.h"
#include "resources/strings.h"
#include "window/qt_shell.h"

namespace {

// ---- Dialogs ------------------------------------------------------------------------------

struct DialogUnits {
    int x, y;  // a quarter of the average character width, an eighth of the height, times 4/8
    QRect rect(int cx, int cy, int w, int h) const {
        return QRect(cx * x / 4, cy * y / 8, w * x / 4, h * y / 8);
    }
};

QStringList items_of(const std::string& text) {
    return QString::fromUtf8(text.c_str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The rows of a list that keeps its own, each carrying the program's number, in the record's
// order (the record is sorted already when the template wants it sorted).
void fill_rows(QListWidget* l, const UiControl& given) {
    l->clear();
    for (const UiListItem& row : given.items) {
        auto* item = new QListWidgetItem(QString::fromUtf8(row.text.c_str()), l);
        item->setData(Qt::UserRole, row.data);
        item->setSelected(row.selected);
    }
}

// Texts of buttons, boxes and groups mark their mnemonic with "~"; a literal "&" stays one.
QString button_text(const std::string& text) {
    QString t = QString::fromUtf8(text.c_str());
    t.replace(QLatin1Char('&'), QLatin1String("&&"));
    t.replace(QLatin1Char('~'), QLatin1Char('&'));
    return t;
}

// The templates' Help buttons carry this id; the window system answers them itself.
constexpr int kHelpButton = 3;

using ButtonPress = std::function<void(int id)>;

// One control of a template, made into a widget and filled from the dialog record.
QWidget* make_control(QWidget& dlg, const ControlTemplate& c, const UiControl* given,
                      QButtonGroup*& radios, const DialogUnits& du, const ButtonPress& press) {
    const std::string raw = given ? given->text : std::string(c.text ? c.text : "");
    const QString text = QString::fromUtf8(raw.c_str());
    QWidget* w = nullptr;
    if (c.kind != ControlKind::Radio) radios = nullptr;
    switch (c.kind) {
        case ControlKind::Static: {
            // A field's name carries the mnemonic of the field that follows it.
            auto* l = new QLabel((c.flags & kCtlLabel) ? button_text(raw) : text, &dlg);
            l->setTextFormat(Qt::PlainText);
            Qt::Alignment a = Qt::AlignLeft | Qt::AlignTop;
            if (c.flags & kCtlCentered) a = Qt::AlignCenter;
            if (c.flags & kCtlRightText) a = Qt::AlignRight | Qt::AlignVCenter;
            l->setAlignment(a);
            l->setWordWrap(c.flags & kCtlWordWrap);
            w = l;
            break;
        }
        case ControlKind::Button: {
            auto* b = new QPushButton(button_text(raw), &dlg);
            b->setDefault(c.flags & kCtlDefault);
            b->setAutoDefault(true);
            const int id = c.id;
            QObject::connect(b, &QPushButton::clicked, &dlg, [press, id] { press(id); });
            w = b;
            break;
        }
        case ControlKind::Entry:
        case ControlKind::HiddenEntry: {
            auto* e = new QLineEdit(&dlg);
            const int limit = given && given->limit > 0 ? given->limit : c.limit;
            if (limit > 0) e->setMaxLength(limit);
            if (c.kind == ControlKind::HiddenEntry) e->setEchoMode(QLineEdit::Password);
            e->setText(text);
            w = e;
            break;
        }
        case ControlKind::Check: {
            auto* b = new QCheckBox(button_text(raw), &dlg);
            b->setTristate(c.flags & kCtlTriState);
            if (given)
                b->setCheckState(given->value == 2 ? Qt::Checked
                                 : given->value == 1
                                     ? (b->isTristate() ? Qt::PartiallyChecked : Qt::Checked)
                                     : Qt::Unchecked);
            w = b;
            break;
        }
        case ControlKind::Radio: {
            auto* b = new QRadioButton(button_text(raw), &dlg);
            if (!radios) radios = new QButtonGroup(&dlg);
            radios->addButton(b);
            if (given) b->setChecked(given->value != 0);
            w = b;
            break;
        }
        case ControlKind::List: {
            auto* l = new QListWidget(&dlg);
            // Click picks one row, Ctrl+click adds or takes away one, Shift+click a range.
            if (c.flags & kCtlMultiSel) l->setSelectionMode(QAbstractItemView::ExtendedSelection);
            if (given && !given->items.empty()) {
                fill_rows(l, *given);
            } else if (given) {
                l->addItems(items_of(given->text));
                l->setCurrentRow(given->value);
                if (c.flags & kCtlSorted) l->setSortingEnabled(true);
            }
            w = l;
            break;
        }
        case ControlKind::Combo: {
            auto* b = new QComboBox(&dlg);
            if (given) {
                b->addItems(items_of(given->text));
                b->setCurrentIndex(given->value);
            }
            w = b;
            break;
        }
        case ControlKind::Group:
            w = new QGroupBox(button_text(raw), &dlg);
            break;
        case ControlKind::Notebook:
            w = new QWidget(&dlg);  // the pane that notebook_build fills
            break;
        case ControlKind::Progress: {
            auto* p = new QProgressBar(&dlg);
            p->setRange(0, 100);
            p->setValue(std::atoi(raw.c_str()));
            w = p;
            break;
        }
    }
    w->setGeometry(du.rect(c.x, c.y, c.cx, c.cy));
    if (c.tip) w->setToolTip(QString::fromUtf8(c.tip));
    if (c.kind == ControlKind::Group) w->lower();  // a frame behind the controls it holds
    if (c.flags & kCtlNoFocus) w->setFocusPolicy(Qt::NoFocus);
    bool visible = !(c.flags & kCtlHidden);
    if (given) {
        visible = given->visible;
        w->setEnabled(given->enabled);
    }
    w->setVisible(visible);
    return w;
}

// Builds the controls of a template into parent, in template order, which is the tab order.
void build_controls(QWidget& parent, const DialogTemplate& t, const UiDialog& d,
                    const DialogUnits& du, const ButtonPress& press,
                    std::map<int, QWidget*>& widgets) {
    QButtonGroup* radios = nullptr;
    QLabel* label = nullptr;  // waits for the field it names
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = make_control(parent, c, d.find(c.id), radios, du, press);
        if (!w) continue;
        widgets[c.id] = w;
        if (label) {
            label->setBuddy(w);
            // Pointing at a field's name tells as much as pointing at the field.
            if (label->toolTip().isEmpty()) label->setToolTip(w->toolTip());
        }
        label = (c.flags & kCtlLabel) ? static_cast<QLabel*>(w) : nullptr;
    }
}

// The help panel of a dialog: a notebook's is that of the page on top.
int help_panel_of(const UiDialog& d) {
    if (d.pages.empty()) return help_panel_for(d.template_id);
    return help_panel_for(d.pages[static_cast<size_t>(d.top_page)].template_id);
}

// Builds every control of the template; the window size follows the template in dialog units.
// Its Help button, and F1 where there is one, show the dialog's help panel.
void build_dialog(QDialog& dlg, const DialogTemplate& t, const UiDialog& d,
                  const ButtonPress& press, std::map<int, QWidget*>& widgets) {
    dlg.setWindowTitle(QString::fromUtf8(d.title.empty() ? t.title : d.title.c_str()));
    const QFontMetrics fm(dlg.font());
    const DialogUnits du{fm.averageCharWidth(), fm.height()};
    dlg.setFixedSize(t.cx * du.x / 4, t.cy * du.y / 8);
    const UiDialog* record = &d;
    const auto help = [record] {
        if (qt_shell.help_available) help_show_panel(help_panel_of(*record));
    };
    const ButtonPress with_help = [press, help](int id) {
        if (id == kHelpButton) return help();
        press(id);
    };
    build_controls(dlg, t, d, du, with_help, widgets);
    if (dialog_control(t, kHelpButton)) {
        auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &dlg);
        QObject::connect(f1, &QShortcut::activated, &dlg, help);
    }
}

// What the user left in a control, back into the dialog record.
void read_control(QWidget* w, const ControlTemplate& c, UiControl& out) {
    switch (c.kind) {
        case ControlKind::Entry:
        case ControlKind::HiddenEntry: {
            // A text left as it was keeps its bytes, also those that are no UTF-8.
            const QString now = static_cast<QLineEdit*>(w)->text();
            if (now != QString::fromUtf8(out.text.c_str())) out.text = now.toStdString();
            break;
        }
        case ControlKind::Check: {
            const Qt::CheckState s = static_cast<QCheckBox*>(w)->checkState();
            out.value = s == Qt::Checked            ? (c.flags & kCtlTriState ? 2 : 1)
                        : s == Qt::PartiallyChecked ? 1
                                                    : 0;
            break;
        }
        case ControlKind::Radio:
            out.value = static_cast<QRadioButton*>(w)->isChecked() ? 1 : 0;
            break;
        case ControlKind::List: {
            auto* l = static_cast<QListWidget*>(w);
            out.value = l->currentRow();
            // Rows of its own are shown in the record's order.
            for (int i = 0; i < l->count() && i < static_cast<int>(out.items.size()); i++)
                out.items[static_cast<size_t>(i)].selected = l->item(i)->isSelected();
            break;
        }
        case ControlKind::Combo:
            out.value = static_cast<QComboBox*>(w)->currentIndex();
            break;
        default:
            break;
    }
}

void give_focus_back() {
    if (qt_shell.terminal) qt_shell.terminal->setFocus();
}

// A dialog opened from another one belongs to it, so that it stays in front of it; else the
// frame owns it.
QWidget* dialog_owner() {
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : qt_shell.frame;
}

// ---- Notebooks ----------------------------------------------------------------------------

// A notebook: a column of tabs beside the pages, each page a pane made the first time it comes
// on top. The tabs are at least 94 x 22 pixels.
constexpr int kTabMinWidth = 94;
constexpr int kTabMinHeight = 22;
constexpr int kTabPadding = 24;
constexpr int kTabGap = 6;

struct NotebookView {
    UiDialog* record = nullptr;
    QListWidget* tabs = nullptr;
    QStackedWidget* stack = nullptr;
    DialogUnits du{};
    std::vector<std::map<int, QWidget*>> page_widgets;
    std::vector<QWidget*> after;  // the dialog's controls behind the notebook, in tab order
};

// The focus goes from the tabs through the pages made so far to the dialog's buttons.
void notebook_tab_order(NotebookView& v) {
    std::vector<QWidget*> chain{v.tabs};
    for (size_t i = 0; i < v.record->pages.size(); i++) {
        const DialogTemplate* t = dialog_find(v.record->pages[i].template_id);
        if (!t) continue;
        for (const ControlTemplate& c : t->controls) {
            auto it = v.page_widgets[i].find(c.id);
            if (it != v.page_widgets[i].end() && it->second->focusPolicy() != Qt::NoFocus)
                chain.push_back(it->second);
        }
    }
    chain.insert(chain.end(), v.after.begin(), v.after.end());
    for (size_t i = 0; i + 1 < chain.size(); i++) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

// A button of a page whose record acts on it: the record is read back, the program acts, and
// the page shows the record's entry texts again.
void notebook_page_press(NotebookView& v, size_t row, int id) {
    UiPage& page = v.record->pages[row];
    const DialogTemplate* t = dialog_find(page.template_id);
    if (!t || !page.dialog.on_command) return;
    const std::map<int, QWidget*>& widgets = v.page_widgets[row];
    for (const ControlTemplate& c : t->controls) {
        auto it = widgets.find(c.id);
        if (it != widgets.end()) read_control(it->second, c, page.dialog.control(c.id));
    }
    page.dialog.on_command(page.dialog, id);
    for (const ControlTemplate& c : t->controls) {
        auto it = widgets.find(c.id);
        const UiControl* given = page.dialog.find(c.id);
        if (c.kind != ControlKind::Entry || it == widgets.end() || !given) continue;
        auto* e = static_cast<QLineEdit*>(it->second);
        const QString text = QString::fromUtf8(given->text.c_str());
        if (e->text() != text) e->setText(text);
    }
}

void notebook_turn(NotebookView& v, int row) {
    if (row < 0 || row >= static_cast<int>(v.record->pages.size())) return;
    // Turned by the keys or the program: the tabs follow and their signal turns the page.
    if (v.tabs->currentRow() != row) return v.tabs->setCurrentRow(row);
    v.record->top_page = row;
    v.stack->setCurrentIndex(row);
    UiPage& page = v.record->pages[static_cast<size_t>(row)];
    if (page.created || !v.record->make_page) return;
    page.created = v.record->make_page(page);
    const DialogTemplate* t = dialog_find(page.template_id);
    QWidget* pane = v.stack->widget(row);
    // A page left empty says why, instead of standing blank.
    auto* refused = pane->findChild<QLabel*>(QStringLiteral("refused"));
    if (!page.created && !refused && !page.refused.empty()) {
        refused = new QLabel(QString::fromUtf8(page.refused.c_str()), pane);
        refused->setObjectName(QStringLiteral("refused"));
        refused->setWordWrap(true);
        refused->setAlignment(Qt::AlignCenter);
        // The pane takes the stack's size only when shown: the label takes it now.
        const QRect room(QPoint(0, 0), v.stack->contentsRect().size());
        refused->setGeometry(room.adjusted(16, 16, -16, -16));
        refused->show();
    }
    if (!page.created || !t) return;
    delete refused;
    const auto at = static_cast<size_t>(row);
    build_controls(
        *pane, *t, page.dialog, v.du, [&v, at](int id) { notebook_page_press(v, at, id); },
        v.page_widgets[at]);
    notebook_tab_order(v);
}

void notebook_build(QDialog& dlg, QWidget* area, NotebookView& v, const DialogTemplate& t,
                    const std::map<int, QWidget*>& widgets) {
    const QFontMetrics fm(dlg.font());
    v.du = DialogUnits{fm.averageCharWidth(), fm.height()};
    int tab_w = kTabMinWidth;
    for (const UiPage& p : v.record->pages)
        tab_w =
            std::max(tab_w, fm.horizontalAdvance(QString::fromUtf8(p.tab.c_str())) + kTabPadding);
    const int tab_h = std::max(kTabMinHeight, fm.height() + 8);
    v.tabs = new QListWidget(area);
    v.tabs->setGeometry(0, 0, tab_w, area->height());
    v.tabs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v.stack = new QStackedWidget(area);
    v.stack->setFrameShape(QFrame::StyledPanel);
    v.stack->setGeometry(tab_w + kTabGap, 0, area->width() - tab_w - kTabGap, area->height());
    for (const UiPage& p : v.record->pages) {
        auto* item = new QListWidgetItem(QString::fromUtf8(p.tab.c_str()), v.tabs);
        item->setSizeHint(QSize(tab_w, tab_h));
        v.stack->addWidget(new QWidget);
    }
    v.page_widgets.resize(v.record->pages.size());
    bool behind = false;
    for (const ControlTemplate& c : t.controls) {
        if (c.kind == ControlKind::Notebook) {
            behind = true;
            continue;
        }
        auto it = widgets.find(c.id);
        if (behind && it != widgets.end()) v.after.push_back(it->second);
    }
    QObject::connect(v.tabs, &QListWidget::currentRowChanged, &dlg,
                     [&v](int row) { notebook_turn(v, row); });
    // The keys that turn the pages of a notebook wherever the focus is.
    const struct {
        QKeySequence keys;
        int step;
    } turns[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
    };
    const int count = static_cast<int>(v.record->pages.size());
    for (const auto& turn : turns) {
        auto* s = new QShortcut(turn.keys, &dlg);
        const int step = turn.step;
        QObject::connect(s, &QShortcut::activated, &dlg, [&v, step, count] {
            notebook_turn(v, (v.record->top_page + step + count) % count);
        });
    }
}

void notebook_read(NotebookView& v) {
    for (size_t i = 0; i < v.record->pages.size(); i++) {
        UiPage& page = v.record->pages[i];
        const DialogTemplate* t = dialog_find(page.template_id);
        if (!page.created || !t) continue;
        for (const ControlTemplate& c : t->controls) {
            auto it = v.page_widgets[i].find(c.id);
            if (it != v.page_widgets[i].end())
                read_control(it->second, c, page.dialog.control(c.id));
        }
    }
}

// ---- Dialogs whose buttons act ------------------------------------------------------------

// Esc and the close button of a dialog whose buttons act go to the program as commands; an
// ordinary dialog (no command set) closes on them as usual.
class ActingDialog : public QDialog {
   public:
    using QDialog::QDialog;
    std::function<void(int)> command;
    void reject() override {
        if (command)
            command(kDidCancel);
        else
            QDialog::reject();
    }

   protected:
    void closeEvent(QCloseEvent* e) override {
        if (!command) return QDialog::closeEvent(e);
        e->ignore();
        command(kDidClose);
    }
};

// Enter on a list row activates it, as a double click does.
class RowEnter : public QObject {
   public:
    RowEnter(QListWidget* list, std::function<void()> activate)
        : QObject(list), activate_(std::move(activate)) {
        list->installEventFilter(this);
    }

   protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        activate_();
        return true;
    }

   private:
    std::function<void()> activate_;
};

// A button of a dialog with on_command: the record is read back, the program acts, and the
// window shows the record's title and list rows again unless the command ended it.
void act_on(ActingDialog& dlg, const DialogTemplate& t, UiDialog& d,
            const std::map<int, QWidget*>& widgets, int command) {
    for (const ControlTemplate& c : t.controls) {
        auto it = widgets.find(c.id);
        if (it != widgets.end()) read_control(it->second, c, d.control(c.id));
    }
    if (const int result = d.on_command(d, command)) return dlg.done(result);
    ui_sort_lists(d);
    dlg.setWindowTitle(QString::fromUtf8(d.title.empty() ? t.title : d.title.c_str()));
    for (const ControlTemplate& c : t.controls) {
        auto it = widgets.find(c.id);
        const UiControl* given = d.find(c.id);
        if (it == widgets.end() || !given) continue;
        const QString text = QString::fromUtf8(given->text.c_str());
        if (c.kind == ControlKind::List) {
            // Refilled rows are no choice of the user's: no select command for them.
            auto* l = static_cast<QListWidget*>(it->second);
            const QSignalBlocker quiet(l);
            fill_rows(l, *given);
            // The keys go on from the row chosen, as before the refill.
            for (int i = 0; i < l->count(); i++)
                if (l->item(i)->isSelected()) {
                    l->setCurrentRow(i, QItemSelectionModel::NoUpdate);
                    break;
                }
        } else if (auto* e = qobject_cast<QLineEdit*>(it->second); e && e->text() != text) {
            e->setText(text);
        } else if (auto* l = qobject_cast<QLabel*>(it->second);
                   l && c.kind == ControlKind::Static && !(c.flags & kCtlLabel) &&
                   l->text() != text) {
            l->setText(text);
        }
    }
}

// The directories of UiDialog::watch: a burst of changes (a device brings several names)
// comes as one command once it has settled for a moment.
constexpr int kWatchSettleMs = 100;

void watch_directories(ActingDialog& dlg, const UiDialog& d) {
    if (d.watch.empty() || !d.on_command) return;
    auto* watcher = new QFileSystemWatcher(&dlg);
    auto* settle = new QTimer(&dlg);
    settle->setSingleShot(true);
    settle->setInterval(kWatchSettleMs);
    const std::vector<std::string> dirs = d.watch;
    // A directory that appears later (the first adapter's by-id folder) is watched from then.
    const auto add = [watcher, dirs] {
        const QStringList now = watcher->directories();
        for (const std::string& dir : dirs) {
            const QString q = QString::fromUtf8(dir.c_str());
            if (!now.contains(q) && QFileInfo(q).isDir()) watcher->addPath(q);
        }
    };
    add();
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, settle,
                     [settle] { settle->start(); });
    QObject::connect(settle, &QTimer::timeout, &dlg, [&dlg, add] {
        add();
        dlg.command(kDidChange);
    });
}

void connect_rows(ActingDialog& dlg, const DialogTemplate& t, const UiDialog& d,
                  const std::map<int, QWidget*>& widgets) {
    for (const ControlTemplate& c : t.controls) {
        auto it = widgets.find(c.id);
        if (c.kind != ControlKind::List || it == widgets.end() || !d.list_select) continue;
        const int select = d.list_select;
        QObject::connect(static_cast<QListWidget*>(it->second), &QListWidget::currentRowChanged,
                         &dlg, [&dlg, select](int row) {
                             if (row >= 0) dlg.command(select);
                         });
    }
    if (!d.list_activate) return;
    for (const ControlTemplate& c : t.controls) {
        auto it = widgets.find(c.id);
        if (c.kind != ControlKind::List || it == widgets.end()) continue;
        auto* l = static_cast<QListWidget*>(it->second);
        const int activate = d.list_activate;
        QObject::connect(l, &QListWidget::itemDoubleClicked, &dlg,
                         [&dlg, activate](QListWidgetItem* item) {
                             item->setSelected(true);
                             dlg.command(activate);
                         });
        new RowEnter(l, [&dlg, l, activate] {
            if (QListWidgetItem* item = l->currentItem()) item->setSelected(true);
            dlg.command(activate);
        });
    }
}

int qt_run_dialog(UiDialog& d) {
    const DialogTemplate* t = dialog_find(d.template_id);
    // While the program ends nobody answers: the dialog counts as cancelled.
    if (!t || shutdown_requested()) return kDidCancel;
    NotebookView notebook;  // outlives the dialog, whose tabs may still report as they go
    notebook.record = &d;
    ActingDialog dlg(dialog_owner());
    std::map<int, QWidget*> widgets;
    ui_sort_lists(d);
    if (d.on_command)
        dlg.command = [&dlg, t, &d, &widgets](int id) { act_on(dlg, *t, d, widgets, id); };
    build_dialog(
        dlg, *t, d, [&dlg](int id) { dlg.command ? dlg.command(id) : dlg.done(id); }, widgets);
    if (d.on_command) {
        connect_rows(dlg, *t, d, widgets);
        watch_directories(dlg, d);
    }
    auto area = widgets.end();
    for (const ControlTemplate& c : t->controls)
        if (c.kind == ControlKind::Notebook) area = widgets.find(c.id);
    const bool has_pages = area != widgets.end() && !d.pages.empty();
    if (has_pages) {
        notebook_build(dlg, area->second, notebook, *t, widgets);
        const int first = d.top_page;
        d.top_page = -1;
        notebook_turn(notebook, first);
    }
    center_move(qt_shell.frame, &dlg);
    const int command = dlg.exec();
    for (const ControlTemplate& c : t->controls) {
        auto it = widgets.find(c.id);
        if (it != widgets.end()) read_control(it->second, c, d.control(c.id));
    }
    if (has_pages) notebook_read(notebook);
    give_focus_back();
    // Esc and the window's close button reject the dialog: the cancel command.
    return command == QDialog::Rejected ? kDidCancel : command;
}

// ---- Modeless dialogs ---------------------------------------------------------------------

// Its buttons, Esc, the close button and its timer only queue commands; the program takes
// them while it works.
class ModelessDialog : public QDialog {
   public:
    using QDialog::QDialog;
    std::deque<int> commands;
    std::map<int, QWidget*> widgets;
    int timer_id = 0;

    void reject() override { commands.push_back(kDidClose); }

   protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        commands.push_back(kDidClose);
    }
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != timer_id) return;
        killTimer(timer_id);
        timer_id = 0;
        commands.push_back(kDidTimer);
    }
};

std::map<int, QPointer<ModelessDialog>> g_modeless;
int g_last_handle = 0;

ModelessDialog* modeless(int handle) {
    auto it = g_modeless.find(handle);
    return it == g_modeless.end() ? nullptr : it->second.data();
}

QWidget* modeless_control(int handle, int id) {
    ModelessDialog* dlg = modeless(handle);
    if (!dlg) return nullptr;
    auto it = dlg->widgets.find(id);
    return it == dlg->widgets.end() ? nullptr : it->second;
}

int qt_dialog_open(const UiDialog& d) {
    const DialogTemplate* t = dialog_find(d.template_id);
    if (!t) return 0;
    auto* dlg = new ModelessDialog(qt_shell.frame);
    build_dialog(
        *dlg, *t, d, [dlg](int id) { dlg->commands.push_back(id); }, dlg->widgets);
    center_window(qt_shell.frame, dlg);
    const int handle = ++g_last_handle;
    g_modeless[handle] = dlg;
    return handle;
}

void qt_dialog_set(int handle, int id, const char* text) {
    QWidget* w = modeless_control(handle, id);
    const std::string t = text ? text : "";
    // A label given the text it shows is not laid out and repainted again.
    if (auto* l = qobject_cast<QLabel*>(w)) {
        const QString given = QString::fromUtf8(t.c_str());
        if (l->text() != given) l->setText(given);
    } else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(QString::fromUtf8(t.c_str()));
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(button_text(t));
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(button_text(t));
    else if (auto* p = qobject_cast<QProgressBar*>(w))
        p->setValue(std::atoi(t.c_str()));
}

void qt_dialog_show(int handle, int id, bool visible) {
    if (QWidget* w = modeless_control(handle, id)) w->setVisible(visible);
}

void qt_dialog_focus(int handle, int id) {
    if (QWidget* w = modeless_control(handle, id)) w->setFocus();
}

int qt_dialog_take_command(int handle) {
    ModelessDialog* dlg = modeless(handle);
    if (!dlg || dlg->commands.empty()) return 0;
    const int c = dlg->commands.front();
    dlg->commands.pop_front();
    return c;
}

void qt_dialog_timer(int handle, int ms) {
    ModelessDialog* dlg = modeless(handle);
    if (!dlg) return;
    if (dlg->timer_id) dlg->killTimer(dlg->timer_id);
    dlg->timer_id = ms > 0 ? dlg->startTimer(ms) : 0;
}

void qt_dialog_close(int handle) {
    auto it = g_modeless.find(handle);
    if (it == g_modeless.end()) return;
    delete it->second.data();
    g_modeless.erase(it);
    give_focus_back();
}

void qt_pump() {
    QCoreApplication::processEvents();
}

void qt_set_frame_title(const char* text) {
    frame_title_lend(text);
}

void qt_raise_frame() {
    if (!qt_shell.frame) return;
    qt_shell.frame->raise();
    qt_shell.frame->activateWindow();
}

bool qt_frame_minimised() {
    return qt_shell.frame && qt_shell.frame->isMinimized();
}

QMessageBox::Icon box_icon(UiIcon icon) {
    switch (icon) {
        case UiIcon::Error:
            return QMessageBox::Critical;
        case UiIcon::Warning:
            return QMessageBox::Warning;
        case UiIcon::Question:
            return QMessageBox::Question;
        case UiIcon::Information:
            break;
    }
    return QMessageBox::Information;
}

void qt_message_box(const char* title, const char* text, UiIcon icon) {
    if (shutdown_requested()) return;  // the program ends; nobody is there to press OK
    QMessageBox box(box_icon(icon), QString::fromUtf8(title), QString::fromUtf8(text),
                    QMessageBox::Ok);
    box.exec();
    give_focus_back();
}

bool qt_message_box_offer(const char* title, const char* text, UiIcon icon, const char* label) {
    if (shutdown_requested()) return false;
    QMessageBox box(box_icon(icon), QString::fromUtf8(title), QString::fromUtf8(text),
                    QMessageBox::Ok);
    QPushButton* offered = box.addButton(QString::fromUtf8(label), QMessageBox::ActionRole);
    // Esc, the close button and an ending request close it as OK does.
    box.setEscapeButton(box.button(QMessageBox::Ok));
    box.exec();
    give_focus_back();
    return box.clickedButton() == offered;
}

// The file dialogs that name a file to be written: their button says "Save", not "Open".
constexpr int kSaveDialogTitles[] = {kStrSaveOptions, kStrSaveCapture};

bool is_save_title(const char* title) {
    for (int id : kSaveDialogTitles) {
        const char* text = string_table_lookup(id);
        if (title && text && std::strcmp(title, text) == 0) return true;
    }
    return false;
}

// A file or directory dialog asked from another dialog (a Browse button) leaves that dialog
// the focus when it closes; else the terminal gets it back.
void focus_after_file_dialog(const QWidget* owner) {
    if (owner == qt_shell.frame) give_focus_back();
}

// A file dialog's start: a directory ("DIR/*") with every name shown, or a file in its own.
void start_at(QFileDialog& dlg, const char* initial) {
    QString start = QFile::decodeName(initial);
    if (start.endsWith(QLatin1String("/*"))) {
        dlg.setDirectory(start.left(start.size() - 2));
        dlg.setNameFilter(QStringLiteral("*"));
    } else {
        const QFileInfo info(start);
        dlg.setDirectory(info.absolutePath());
        dlg.selectFile(info.fileName());
    }
}

bool qt_select_file(const char* title, const char* initial, std::string& chosen) {
    QWidget* owner = dialog_owner();
    QFileDialog dlg(owner, QString::fromUtf8(title));
    if (is_save_title(title)) {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // The dialog starts on the file in use, and saving over it is the usual case.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
    }
    dlg.setFileMode(QFileDialog::AnyFile);  // a name may be typed that does not exist yet
    start_at(dlg, initial);
    const bool ok = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    if (ok) chosen = QFile::encodeName(dlg.selectedFiles().first()).toStdString();
    focus_after_file_dialog(owner);
    return ok;
}

bool qt_select_files(const char* title, const char* initial, std::vector<std::string>& chosen) {
    QWidget* owner = dialog_owner();
    QFileDialog dlg(owner, QString::fromUtf8(title));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    start_at(dlg, initial);
    chosen.clear();
    if (dlg.exec() == QDialog::Accepted)
        for (const QString& f : dlg.selectedFiles())
            chosen.push_back(QFile::encodeName(f).toStdString());
    focus_after_file_dialog(owner);
    return !chosen.empty();
}

bool qt_select_directory(const char* title, const char* initial, std::string& chosen) {
    QWidget* owner = dialog_owner();
    QFileDialog dlg(owner, QString::fromUtf8(title));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    const QString start = QFile::decodeName(initial);
    const QFileInfo info(start);
    // A directory not made yet starts the dialog in the nearest one above it.
    dlg.setDirectory(info.isDir() ? start : info.absolutePath());
    const bool ok = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    if (ok) chosen = QFile::encodeName(dlg.selectedFiles().first()).toStdString();
    focus_after_file_dialog(owner);
    return ok;
}

void qt_show_info_line(const char* text, int ms) {
    QtShell& g = qt_shell;
    if (!g.client) return;
    if (!g.info) g.info = new InfoLineWidget(g.client);
    g.info->show_text(QString::fromUtf8(text));
    g.info->raise();
    g.info->show();
    win_timer_start(g.info->timers, kTimerInfo, ms);
}

// A test's stand-in for the window system's state, when it has set one.
bool g_state_for_test = false;
Qt::ApplicationState g_test_state = Qt::ApplicationActive;

// Any window of ours active, the frame or a dialog, counts: the user is working with us.
// The state changes only as the window system's events are handled, so a prompt that has just
// closed has not yet made the program inactive.
bool qt_app_active() {
    const Qt::ApplicationState s =
        g_state_for_test ? g_test_state : QGuiApplication::applicationState();
    return s == Qt::ApplicationActive;
}

// The window system's bell; it does not hold up the window thread.
void qt_tone(int, int) {
    QApplication::beep();
}

// ---- Help ---------------------------------------------------------------------------------

QTextBrowser* help_window() {
    QtShell& g = qt_shell;
    if (!g.help) {
        g.help = new QTextBrowser;
        g.help->setWindowTitle(QStringLiteral("Help for QNT"));
        g.help->setOpenLinks(true);
        g.help->resize(560, 480);
    }
    return g.help;
}

void help_show_contents() {
    QString html = QStringLiteral("<html><body><h2>Help contents</h2><ul>");
    for (const HelpPanel& p : help_panels()) {
        const std::string path = help_panel_path(p.id);
        if (path.empty()) continue;
        html += QStringLiteral("<li><a href=\"%1\">%2</a></li>")
                    .arg(QUrl::fromLocalFile(QString::fromStdString(path)).toString(),
                         QString::fromUtf8(p.title).toHtmlEscaped());
    }
    html += QStringLiteral("</ul></body></html>");
    QTextBrowser* w = help_window();
    w->setHtml(html);
    w->show();
    w->raise();
}

}  // namespace

void ui_qt_application_state(Qt::ApplicationState state) {
    if (g_state_for_test) return;  // the test's state stands
    if (state == Qt::ApplicationActive) info_line_activated();
}

void ui_qt_application_state_for_test(Qt::ApplicationState state) {
    g_state_for_test = true;
    g_test_state = state;
    if (state == Qt::ApplicationActive) info_line_activated();
}

void ui_qt_application_state_reset() {
    g_state_for_test = false;
}

InfoLineWidget::InfoLineWidget(QWidget* parent) : QLabel(parent) {
    timers.owner = this;
    const DialogTemplate* t = dialog_find(kDlgInfoLine);
    const QFontMetrics fm(font());
    const int w = t ? t->cx * fm.averageCharWidth() / 4 : 200;
    const int h = t ? t->cy * fm.height() / 8 : fm.height() + 4;
    template_size_ = QSize(w, h);
    resize(template_size_);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    const int pad = fm.averageCharWidth();
    setContentsMargins(pad, 0, pad, 0);
    setFocusPolicy(Qt::NoFocus);
}

// Breaks text into lines of at most width pixels: at blanks where it can, inside a word wider
// than a line where it must; "\n" always ends a line. Blanks at a break are dropped.
static QStringList break_lines(const QString& text, const QFont& font, int width) {
    QStringList out;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& part : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(part, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine(), lines++) {
            l.setLineWidth(width);
            out << part.mid(l.textStart(), l.textLength()).trimmed();
        }
        layout.endLayout();
        if (lines == 0) out << QString();
    }
    return out;
}

void InfoLineWidget::show_text(const QString& text) {
    setText(text);
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    const int edge = 2 * frameWidth() + m.left() + m.right();
    const int room = parentWidget() ? parentWidget()->width() - edge : 0;
    int natural = 0;
    for (const QString& part : text.split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(part));
    // A pixel to spare: the layout measures in fractions, the widths below in whole pixels.
    const int width = std::max(1, room > 0 ? std::min(natural, room - 1) : natural);
    lines_ = break_lines(text, font(), width);
    int widest = 0;
    for (const QString& line : lines_) widest = std::max(widest, fm.horizontalAdvance(line));
    const int height = static_cast<int>(lines_.size()) * fm.lineSpacing() + 2 * frameWidth() +
                       m.top() + m.bottom();
    int w = std::max(template_size_.width(), widest + edge);
    if (room > 0) w = std::min(w, room + edge);
    resize(w, std::max(template_size_.height(), height));
    center_move(parentWidget(), this);
    update();
}

void InfoLineWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawFrame(&p);
    const QRect r = contentsRect();
    const QFontMetrics fm(font());
    const int step = fm.lineSpacing();
    int y = r.top() + (r.height() - static_cast<int>(lines_.size()) * step) / 2;
    p.setPen(palette().color(foregroundRole()));
    for (const QString& line : lines_) {
        p.drawText(QRect(r.left(), y, r.width(), step), Qt::AlignCenter, line);
        y += step;
    }
}

void InfoLineWidget::timerEvent(QTimerEvent* e) {
    if (e->timerId() != timers.system_id[kTimerInfo]) return;
    win_timer_stop(timers, kTimerInfo);
    if (qt_shell.info == this) qt_shell.info = nullptr;
    deleteLater();
}

static std::vector<UiFontCell> qt_font_cells() {
    std::vector<UiFontCell> cells;
    for (const FontCell& c : qt_font_list()) cells.push_back(UiFontCell{c.width, c.height, c.face});
    return cells;
}

const UiService qt_ui_service = {
    qt_run_dialog,   qt_message_box,  qt_select_file,         qt_show_info_line,
    qt_app_active,   qt_tone,         qt_dialog_open,         qt_dialog_set,
    qt_dialog_show,  qt_dialog_focus, qt_dialog_take_command, qt_dialog_timer,
    qt_dialog_close, qt_pump,         qt_set_frame_title,     qt_frame_minimised,
    qt_font_cells,   qt_raise_frame,  qt_message_box_offer,   qt_select_directory,
    qt_select_files,
};

void ui_qt_close_dialogs() {
    for (auto& [handle, dlg] : g_modeless) delete dlg.data();
    g_modeless.clear();
}

void help_show_panel(int panel) {
    const std::string path = help_panel_path(panel);
    if (path.empty()) return;
    QTextBrowser* w = help_window();
    w->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    w->show();
    w->raise();
}

void help_request(int request, int panel) {
    switch (request) {
        case kCmdHelpContents:
            help_show_contents();
            break;
        case kCmdHelpGeneral:
            help_show_panel(help_panel_for(kResMain));
            break;
        case kCmdHelpUsing:
            help_show_panel(kHelpUsing);
            break;
        default:
            help_show_panel(panel);
            break;
    }
}

void help_destroy() {
    delete qt_shell.help;
    qt_shell.help = nullptr;
}
