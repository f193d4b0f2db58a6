// The find bar: a small tool window with the text, Previous, Next and what the last search
// found, over the terminal or the browse window, each of which supplies the search.
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "window/qt_shell.h"

namespace {

// Turns typing, buttons and Return into calls on a FindTarget and shows the answer. An edit
// searches with direction 0, Previous and Next with -1 and 1. A target answers at once or returns
// kFindLater, and then find_bar_result delivers the result. find_bar_open reuses an open bar whose
// target and parent match; g_bar becomes null when the bar is deleted, so the functions below work
// without one.
class FindBar : public QDialog {
   public:
    FindBar(QWidget* over, const FindTarget* searched) : QDialog(over, Qt::Tool), target(searched) {
        setWindowTitle(QStringLiteral("Find"));
        auto* row = new QHBoxLayout(this);
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("findText"));
        auto* previous = new QPushButton(QStringLiteral("&Previous"), this);
        previous->setObjectName(QStringLiteral("findPrevious"));
        auto* next = new QPushButton(QStringLiteral("&Next"), this);
        next->setObjectName(QStringLiteral("findNext"));
        state = new QLabel(this);
        state->setObjectName(QStringLiteral("findState"));
        // Reserves room for the message, so that the row does not shift when it appears.
        state->setMinimumWidth(state->fontMetrics().horizontalAdvance(QStringLiteral("Not found")));
        // Otherwise Return could press a button; keyPressEvent handles it and looks at Shift.
        for (QPushButton* b : {previous, next}) b->setAutoDefault(false);
        row->addWidget(edit);
        row->addWidget(previous);
        row->addWidget(next);
        row->addWidget(state);
        connect(edit, &QLineEdit::textChanged, this, [this] { search(0); });
        connect(previous, &QPushButton::clicked, this, [this] { search(-1); });
        connect(next, &QPushButton::clicked, this, [this] { search(1); });
        // Closing by Esc or by close() both end here, so the target learns of either.
        connect(this, &QDialog::finished, this, [this] {
            if (this->target && this->target->closed) this->target->closed();
        });
        setAttribute(Qt::WA_DeleteOnClose);
    }

    void search(int direction) {
        const std::string text = edit->text().toStdString();
        // Empty text is no search: the target is told to close, as when the bar goes, while the
        // bar stays open.
        if (text.empty()) {
            state->clear();
            if (target && target->closed) target->closed();
            return;
        }
        const int found = target ? target->find(text, direction) : 0;
        // A later answer leaves the old message standing until find_bar_result is called.
        if (found != kFindLater) show_result(found != 0);
    }

    void show_result(bool found) {
        state->setText(found ? QString() : QStringLiteral("Not found"));
    }

    // Not owned, so it must outlive the bar. When null, each search reports not found.
    const FindTarget* target;
    QLineEdit* edit = nullptr;
    QLabel* state = nullptr;

   protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Key_Enter is the keypad's key. Shift searches backwards.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            search((e->modifiers() & Qt::ShiftModifier) ? -1 : 1);
            return;
        }
        QDialog::keyPressEvent(e);  // Esc closes
    }
};

QPointer<FindBar> g_bar;

}  // namespace

void find_bar_open(QWidget* over, const FindTarget* target) {
    if (g_bar && (g_bar->target != target || g_bar->parentWidget() != over)) g_bar->close();
    if (!g_bar) {
        g_bar = new FindBar(over, target);
        // Under the window's top edge, so that the matches it shows stay in sight.
        g_bar->adjustSize();
        // Needs the final width from adjustSize. Over a window 800 wide, a bar of 300 starts at
        // 500, flush with the right edge.
        const QPoint at = over->mapToGlobal(QPoint(over->width() - g_bar->width(), 0));
        g_bar->move(at);
    }
    g_bar->show();
    g_bar->raise();
    g_bar->activateWindow();
    g_bar->edit->setFocus();
    // Typing then replaces the old text.
    g_bar->edit->selectAll();
    // A reopened bar that still holds text searches again from direction 0; a new one is empty and
    // skips this.
    if (!g_bar->edit->text().isEmpty()) g_bar->search(0);
}

QWidget* find_bar() {
    return g_bar;
}

std::string find_bar_text() {
    return g_bar ? g_bar->edit->text().toStdString() : std::string();
}

void find_bar_result(bool found) {
    // A result that arrives after the bar is gone is dropped.
    if (g_bar) g_bar->show_result(found);
}
