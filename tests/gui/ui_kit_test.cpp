// The message box, the link controls and the about box on their own.
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "gui/ui/FormAbout.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/artwork.h"
#include "gui/ui/enter_confirms.h"
#include "gui/ui/image_button.h"
#include "gui/ui/window_places.h"
#include "gui_support.h"

namespace listora::test {
namespace {

using gui::ImageAction;
using gui::ImageButton;
using gui::TformMsgBox;

// One row of the message-box table: the kind passed to GetAnswer, the object name of the one icon
// label that must be visible, whether Cancel shows, the key pressed to close the box, and the
// answer GetAnswer must then return.
struct BoxCase {
    const char* kind;
    const char* icon;
    bool twoButtons;
    int key;
    Answer answer;
};

TEST(MessageBox, KindsIconsButtonsAndKeys) {
    // The rows cover both casings of "question", each of the other kinds, and an unknown kind
    // ("something"), which must get the info icon and a single button. Escape must give Cancel,
    // while Return and Enter give Ok.
    const BoxCase cases[] = {
        {"Question", "imgMsgQuestion", true, Qt::Key_Escape, Answer::Cancel},
        {"question", "imgMsgQuestion", true, Qt::Key_Return, Answer::Ok},
        {"warning", "imgMsgWarning", false, Qt::Key_Enter, Answer::Ok},
        {"mistake", "imgMsgMistake", false, Qt::Key_Escape, Answer::Cancel},
        {"info", "imgMsgInfo", false, Qt::Key_Return, Answer::Ok},
        {"something", "imgMsgInfo", false, Qt::Key_Return, Answer::Ok},
    };
    // One box serves every row, so each GetAnswer call must reset whatever icons and buttons the
    // previous row left visible.
    TformMsgBox box;
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.kind);
        bool checked = false;
        // GetAnswer blocks in its modal loop, so the handler is registered first. It checks the
        // widgets, marks `checked`, then presses the key that ends the loop. Without `checked`, a
        // box that never appeared would still pass.
        WhenModal([&](QWidget* w) {
            for (const char* icon : {"imgMsgQuestion", "imgMsgInfo", "imgMsgWarning", "imgMsgMistake"})
                EXPECT_EQ(Child<QLabel>(w, icon)->isVisible(), QString(icon) == c.icon) << icon;
            EXPECT_EQ(Child<ImageButton>(w, "lbCancel")->isVisible(), c.twoButtons);
            EXPECT_TRUE(Child<ImageButton>(w, "lbOK")->isVisible());
            EXPECT_EQ(w->windowTitle(), "The caption");
            checked = true;
            QTest::keyClick(w, static_cast<Qt::Key>(c.key));
        });
        EXPECT_EQ(box.GetAnswer(c.kind, "The caption", "The text"), c.answer);
        EXPECT_TRUE(checked);
    }
}

// Clicking Cancel gives Cancel and clicking OK gives Ok. Closing the window by its close box also
// gives Cancel, even for a one-button info box.
TEST(MessageBox, ButtonsAndTheCloseBox) {
    TformMsgBox box;
    WhenModal([](QWidget* w) { Child<ImageButton>(w, "lbCancel")->click(); });
    EXPECT_EQ(box.GetAnswer("question", "c", "t"), Answer::Cancel);
    WhenModal([](QWidget* w) { Child<ImageButton>(w, "lbOK")->click(); });
    EXPECT_EQ(box.GetAnswer("question", "c", "t"), Answer::Ok);
    WhenModal([](QWidget* w) { w->close(); });
    EXPECT_EQ(box.GetAnswer("info", "c", "t"), Answer::Cancel);
}

// The catalogue holds a single line, and the mistake box's caption comes out as its value "STOP".
// The message texts and the question caption find no line and come out as empty strings.
// setNextAnswer supplies each answer, so no key is pressed here; shown() lists the boxes in call
// order.
TEST(MessageBox, CatalogueWithOneLineLeavesOtherTextsEmpty) {
    Catalogue catalogue;
    catalogue.lines() = {"msg-Mistake=STOP"};
    TformMsgBox box;
    box.setCatalogue(&catalogue);
    box.setNextAnswer(Answer::Ok);
    box.Say("mistake", "msg-Trial05");
    box.setNextAnswer(Answer::Ok);
    box.Say("question", "msg-MainMode03");
    ASSERT_EQ(box.shown().size(), 2u);
    EXPECT_EQ(box.shown()[0].caption, "STOP");
    EXPECT_EQ(box.shown()[0].text, "");
    EXPECT_EQ(box.shown()[1].caption, "");
}

// A box of two links on its own column, shown.
struct LinkBoxFixture {
    // Parent of the panel; the manager stacks its bands on this widget.
    QWidget column;
    ImageAction head{"Help", gui::Img::Help, nullptr};
    ImageAction run{"Run it", gui::Img::Send, nullptr};
    // Created in the constructor with `column` as its Qt parent, which deletes it.
    gui::TLinkPanel* panel = nullptr;
    gui::TLinkPanelManager manager{&column};
    // Counts how often `run` is triggered, through the connection made in the constructor.
    int runs = 0;

    LinkBoxFixture() {
        column.resize(200, 300);
        panel = new gui::TLinkPanel(&column);
        panel->images = &gui::ProgramImages();
        panel->AddLinks({&head, &run});
        manager.AddPanel("band", panel);
        QObject::connect(&run, &QAction::triggered, [this] { ++runs; });
        column.show();
        column.activateWindow();
        // Focus and key events in the tests need an active window, so the fixture waits up to 60
        // 000 ms for it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&column, 60000));
        manager.ShowBand("band");
    }
    // The tests treat control 0 as the link that triggers `run`: disabling `run` disables it, and
    // clicking it increments `runs`.
    gui::TLink* link() { return panel->linkControls().at(0); }
};

TEST(LinkPanel, HoverEnterAndSpaceOnAnEnabledLink) {
    LinkBoxFixture f;
    gui::TLink* link = f.link();
    // For the heading plus one link, the expression gives a panel height of 60 pixels.
    EXPECT_EQ(f.panel->height(), 22 + 2 * 20 - 2);
    EXPECT_EQ(link->textColor(), gui::WinColor(0xC56A31));
    // Hovering must switch the text to the hover colour and underline it. Leave must remove the
    // underline.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->textColor(), gui::WinColor(0x051DEB));
    EXPECT_TRUE(link->underlined());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->underlined());
    link->setFocus();
    // Focus arrives asynchronously, so the test waits before sending keys.
    ASSERT_TRUE(WaitUntil([&] { return link->hasFocus(); }));
    QTest::keyClick(link, Qt::Key_Return);
    QTest::keyClick(link, Qt::Key_Space);
    QTest::keyClick(link, Qt::Key_Return, Qt::ShiftModifier);
    // Return and Space each trigger `run`, and Shift+Return does not, so the count is 2.
    EXPECT_EQ(f.runs, 2);
}

TEST(LinkPanel, DisabledLinkNeitherLightsUpNorRuns) {
    LinkBoxFixture f;
    // DisableLinks shifts the action's image index by 500. The next check shows that no pixmap is
    // stored at the shifted index.
    gui::DisableLinks({&f.run});
    EXPECT_EQ(f.run.imageIndex(), gui::Img::Send + 500);
    EXPECT_TRUE(gui::ProgramImages().pixmap(f.run.imageIndex()).isNull());
    gui::TLink* link = f.link();
    EXPECT_FALSE(link->isEnabled());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(link, &enter);
    EXPECT_FALSE(link->underlined());
    // A disabled link neither underlines nor takes the hover colour on Enter, and clicking it does
    // not trigger `run`.
    EXPECT_NE(link->textColor(), gui::WinColor(0x051DEB));
    link->click();
    EXPECT_EQ(f.runs, 0);
    // EnableLinks restores the original index, and clicking the link then runs the action once.
    gui::EnableLinks({&f.run});
    EXPECT_EQ(f.run.imageIndex(), gui::Img::Send);
    link->click();
    EXPECT_EQ(f.runs, 1);
}

TEST(LinkPanel, ShowingTheCurrentBandAgainDoesNotRestack) {
    LinkBoxFixture f;
    // The panel is moved by hand to y 40, so any re-layout would show as a changed y.
    f.panel->move(6, 40);
    f.manager.ShowBand("BAND");  // names compare without regard to case
    EXPECT_EQ(f.panel->y(), 40);
    EXPECT_EQ(f.manager.FindBand("Band"), f.manager.current());
}

// Each exec must start with the OK picture passive, even after the previous run ended while it was
// hovered. Return, Escape and a click on the lbCloseAbout label must each close the box.
TEST(AboutBox, EnterEscapeAndTheLogoCloseItWithThePassivePictureEachTime) {
    gui::TformAbout about;
    EXPECT_EQ(about.lblVersion()->text(), "Version 2.1.");
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        WhenModal([&](QWidget* w) {
            EXPECT_FALSE(about.okButton()->showsActive());
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(about.okButton(), &enter);
            EXPECT_TRUE(about.okButton()->showsActive());
            QTest::keyClick(w, static_cast<Qt::Key>(key));
        });
        about.exec();
        EXPECT_FALSE(about.isVisible());
    }
    WhenModal([&](QWidget* w) {
        EXPECT_FALSE(about.okButton()->showsActive());
        QTest::mouseClick(Child<QLabel>(w, "lbCloseAbout"), Qt::LeftButton);
    });
    about.exec();
    EXPECT_FALSE(about.isVisible());
}

TEST(PictureButtons, TheKeyboardReachesAndPressesThemAndEnterOnCancelCancels) {
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    // OkCancelRow returns the two buttons and the layout row that holds them; the test adds that
    // row to its own layout.
    const gui::OkCancel buttons = gui::OkCancelRow(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(field);
    layout->addLayout(buttons.row);
    int confirmed = 0, cancelled = 0;
    QObject::connect(buttons.ok, &ImageButton::clicked, [&] { ++confirmed; });
    QObject::connect(buttons.cancel, &ImageButton::clicked, [&] { ++cancelled; });
    // The confirmation callback also increments `confirmed`, so a click on OK and an Enter that
    // reaches the dialog are counted together.
    gui::ConfirmOnEnter(&dialog, [&] {
        ++confirmed;
        return true;
    });
    dialog.show();
    // StrongFocus lets both Tab and a click give the picture button focus, which the key tests
    // below rely on.
    EXPECT_EQ(buttons.ok->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(buttons.ok->accessibleName(), "OK");
    EXPECT_EQ(buttons.cancel->accessibleName(), "Cancel");
    QTest::keyClick(buttons.ok, Qt::Key_Space);
    EXPECT_EQ(confirmed, 1);
    // Enter on the focused Cancel is Cancel's, not the dialog's confirmation.
    QTest::keyClick(buttons.cancel, Qt::Key_Return);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed, 1);
    // Return in the line edit reaches the dialog's confirmation, which raises the count to 2.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(confirmed, 2);
}

TEST(WindowPlaces, AWindowComesBackWhereItWasLeft) {
    TempDir dir;
    const QString ini = QString::fromStdString(dir.file("windows.ini"));
    {
        QWidget window;
        // The place is stored in `ini` under the key "editor". A later widget registered with the
        // same key reopens with that geometry.
        gui::RememberPlace(&window, "editor", ini);
        window.show();
        window.setGeometry(120, 90, 640, 410);
        window.hide();
    }
    QWidget again;
    again.resize(300, 200);
    gui::RememberPlace(&again, "editor", ini);
    again.show();
    // Only the size is compared.
    EXPECT_EQ(again.size(), QSize(640, 410));
    QWidget other;  // another window keeps its own
    other.resize(300, 200);
    gui::RememberPlace(&other, "other", ini);
    other.show();
    // The key "other" has no stored place, so the widget keeps its own 300x200.
    EXPECT_EQ(other.size(), QSize(300, 200));
}

// A place remembered on a larger screen (1560x960 on 1366x768) opens wholly on the smaller one:
// nothing out of reach.
TEST(WindowPlaces, APlaceFromALargerScreenIsFittedIntoThisOne) {
    // Worked case for the second row: the right edge is 900+800=1700 > 1366, so x becomes
    // 1366-800=566. The bottom is 500+600=1100 > 768, so y becomes 768-600=168. A frame larger
    // than the screen is cut down to the screen itself.
    const QRect small(0, 0, 1366, 768);
    struct Case {
        QRect frame, fitted;
    } cases[] = {
        {{300, 200, 1560, 960}, {0, 0, 1366, 768}},    // larger both ways
        {{900, 500, 800, 600}, {566, 168, 800, 600}},  // hangs over the right and bottom edges
        {{-50, -20, 400, 300}, {0, 0, 400, 300}},      // over the left and top edges
        {{100, 100, 400, 300}, {100, 100, 400, 300}},  // inside: stays
    };
    for (const Case& c : cases) EXPECT_EQ(gui::FitInto(c.frame, small), c.fitted) << c.frame.x();
    // The screen starts at x 1366, so x 50 is moved onto it, while y 50 already fits.
    EXPECT_EQ(gui::FitInto({50, 50, 400, 300}, {1366, 0, 1920, 1080}), QRect(1366, 50, 400, 300));
    // 1200x800 remembered, reopened on 1366x768: the title bar stays on the screen, to drag it by.
    const QRect inner = gui::FitWindow({83, 0, 1200, 800}, gui::kUnknownFrame, small);
    EXPECT_EQ(inner, QRect(83, 32, 1200, 732));

    TempDir dir;
    const QString ini = QString::fromStdString(dir.file("windows.ini"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QWidget window;
        gui::RememberPlace(&window, "main", ini);
        window.show();
        // The stored geometry is deliberately 400x300 larger than the primary screen's available
        // area and offset from its corner.
        window.setGeometry(screen.x() + 200, screen.y() + 150, screen.width() + 400, screen.height() + 300);
        window.hide();
    }
    QWidget again;
    gui::RememberPlace(&again, "main", ini);
    again.show();
    // The reopened window's whole frame, not only its client area, must lie inside the available
    // area.
    EXPECT_TRUE(screen.contains(again.frameGeometry()))
        << again.frameGeometry().x() << " " << again.frameGeometry().width();
}

}  // namespace
}  // namespace listora::test
