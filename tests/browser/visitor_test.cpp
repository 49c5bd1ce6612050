// A visitor in a real browser engine (QtWebEngine, offscreen): the generated form on a page of the
// site, the confirmation mail's link and its button, then a message's unsubscribe link and its
// button, with the program checking after each.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include "web_script_fixture.h"

namespace listora {
namespace {

// One page of the engine, driven as a person would drive it: open, type, press, read.
class Browser {
public:
    Browser() : profile_(new QWebEngineProfile), page_(new QWebEnginePage(profile_)) {
        QObject::connect(page_, &QWebEnginePage::loadFinished, [this](bool ok) {
            loads_++;
            lastOk_ = ok;
        });
    }
    ~Browser() {
        delete page_;
        delete profile_;
    }
    bool open(const std::string& url) {
        const int before = loads_;
        page_->load(QUrl(QString::fromStdString(url)));
        return waitForLoad(before);
    }
    // Runs the script and waits for the page it leads to (a form's submission).
    bool submit(const std::string& script) {
        const int before = loads_;
        page_->runJavaScript(QString::fromStdString(script));
        return waitForLoad(before);
    }
    std::string eval(const std::string& script) {
        std::string result;
        bool done = false;
        page_->runJavaScript(QString::fromStdString(script), [&](const QVariant& v) {
            result = v.toString().toStdString();
            done = true;
        });
        spin([&] { return done; });
        return result;
    }
    std::string text() { return eval("document.body ? document.body.innerText : ''"); }
    std::string url() const { return page_->url().toString().toStdString(); }

private:
    bool waitForLoad(int before) {
        return spin([&] { return loads_ > before; }) && lastOk_;
    }
    template <class Done>
    bool spin(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    }
    QWebEngineProfile* profile_;
    QWebEnginePage* page_;
    int loads_ = 0;
    bool lastOk_ = false;
};

TEST_F(WebScriptTest, AVisitorSubscribesConfirmsAndLeavesInABrowser) {
    Configure("$config['confirm'] = true;\n");
    // The owner pastes the generated form into a page of the site.
    site.write("join.html", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Join</title></head><body>\n" +
                                Run({"forms", "Shop"}).out + "\n</body></html>\n");
    Browser browser;
    ASSERT_TRUE(browser.open(url.substr(0, url.rfind('/')) + "/join.html"));
    EXPECT_EQ(browser.eval("document.title"), "Join");
    ASSERT_EQ(browser.eval("document.querySelector('input[name=userEmail]') ? 'yes' : 'no'"), "yes");
    ASSERT_TRUE(
        browser.submit("document.querySelector('input[name=userEmail]').value = 'visitor@example.org';"
                       "document.querySelector('input[name=userName]').value = 'Vera Visitor';"
                       "document.querySelector('input[name=userSect2]').value = 'Lyon';"
                       "document.querySelector('form').querySelector('[type=submit]').click();"));
    EXPECT_NE(browser.text().find("Please confirm"), std::string::npos) << browser.text();
    EXPECT_EQ(Run({"check", "Shop"}).out, "There are no new subscribers.\n");

    // The confirmation mail's link, opened and its button pressed.
    const std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string link = LinkIn(mails[0], "confirm");
    ASSERT_FALSE(link.empty()) << mails[0];
    ASSERT_TRUE(browser.open(link));
    EXPECT_NE(browser.text().find("Subscribe visitor@example.org to the list?"), std::string::npos) << browser.text();
    ASSERT_TRUE(browser.submit("document.querySelector('button').click();"));
    EXPECT_NE(browser.text().find("your subscription is confirmed"), std::string::npos) << browser.text();
    Result c = Run({"check", "Shop"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(Run({"subscribers", "Shop"}).out, "visitor@example.org\tVera Visitor\told\n");

    // A message's unsubscribe link: a page with one button, and nothing happens until it is pressed.
    ASSERT_TRUE(browser.open(SignedLink("visitor@example.org")));
    EXPECT_NE(browser.text().find("Remove visitor@example.org from the list?"), std::string::npos) << browser.text();
    EXPECT_EQ(Run({"check-unsubscribers", "Shop"}).out, "There are no new unsubscription requests.\n");
    ASSERT_TRUE(browser.submit("document.querySelector('button').click();"));
    EXPECT_NE(browser.text().find("Your address has been removed from the list."), std::string::npos) << browser.text();
    ASSERT_EQ(Run({"check-unsubscribers", "Shop"}).code, 0);
    EXPECT_EQ(Run({"unsubscribers", "Shop"}).out, "visitor@example.org\n");
}

}  // namespace
}  // namespace listora

int main(int argc, char** argv) {
    // The engine's own sandbox cannot run as root or in most containers; the pages are our own.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
