/*
 * Shows the program's help, either as an external help file opened by the desktop or as a built-in
 * HTML page in a dialog. ShowHelp tries the file first and falls back to a HelpWindow the caller
 * made earlier, showing it without blocking.
 */
#include "gui/app/help_window.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace listora::gui {

namespace {
// A fixed HTML page rendered by QTextBrowser; the keys listed in it are description only, since
// nothing here binds them.
const char* kHelpText = R"(<h2>Listora</h2>
<p>Listora keeps one <b>profile</b> per mailing list. A profile holds its subscribers, its
unsubscription requests and the address of the script on your web site that collects them.</p>
<h3>Getting started</h3>
<ol>
<li><b>Add new profile</b> (menu General): give it an ID, the script's address and its login.</li>
<li>Copy the generated subscribe and unsubscribe forms into your web pages.</li>
<li><b>Check for new subscribers</b> fetches what visitors sent; <b>Check for new
unsubscribers</b> fetches the requests to leave the list.</li>
<li>Set up your mail server under <b>General &gt; SMTP server settings</b>, then
<b>Prepare message</b> and <b>Send message</b>.</li>
</ol>
<h3>The table</h3>
<p>The check box in front of a row marks it for the commands that work on <i>selected
records</i>. <b>Select all</b> and <b>Deselect all</b> set every mark; a double click opens the
record for editing. The right mouse button shows the commands that apply to the list shown.</p>
<h3>Keys</h3>
<p>Every command can be reached by keyboard: Tab moves between the controls, Space or Enter
presses a button, Alt with the underlined letter opens a menu.</p>
<table>
<tr><td>Ctrl+F</td><td>find an e-mail or name in the table (Enter: next, Shift+Enter: previous)</td></tr>
<tr><td>Ctrl+A</td><td>tick every row</td></tr>
<tr><td>Delete</td><td>delete the ticked rows (asks first)</td></tr>
<tr><td>Enter</td><td>edit the current record</td></tr>
<tr><td>F5</td><td>check for new subscribers (or unsubscribers, in their list)</td></tr>
<tr><td>Ctrl+M, Ctrl+T, Ctrl+Shift+S</td><td>prepare the message, send the test message, send</td></tr>
<tr><td>Ctrl+Enter</td><td>OK in the message editor (Ctrl+Tab leaves the letter)</td></tr>
<tr><td>Ctrl+H</td><td>this help</td></tr>
<tr><td>Escape</td><td>close the find bar, or the program</td></tr>
</table>
<h3>Your data</h3>
<p>All files lie in the data folder (see <code>--data-dir</code>). They are plain text and are
saved safely: a failed or interrupted save never leaves half a file.</p>)";
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("HelpWindow");
    setWindowTitle("Listora Help");
    resize(520, 460);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QTextBrowser(this);
    text->setObjectName("txtHelp");
    // The page is set once at construction; the dialog shows the same text each time it is opened.
    text->setHtml(kHelpText);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it emits rejected and the dialog is hidden, not
    // destroyed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ShowHelp(const QString& helpFile, HelpWindow* fallback) {
    // Both tests must pass: the file must exist and the desktop must accept opening it; if either
    // fails, the built-in help is shown instead.
    if (QFileInfo::exists(helpFile) && QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile))) return;
    // show() leaves the dialog non-modal; raise() brings it to the front when it was already open
    // behind other windows.
    fallback->show();
    fallback->raise();
}

}  // namespace listora::gui
