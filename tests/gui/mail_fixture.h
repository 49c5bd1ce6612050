// The fixture of the tests that prepare and send letters through the real windows: a profile
// "shop" with the given subscribers, a server on 127.0.0.1, a letter, and a send waited out.
#pragma once

#include <functional>
#include <string>

#include "core/smtp/smtp_list.h"
#include "gui_support.h"

namespace listora::test {

class MailFixture : public GuiTest {
protected:
    void openShop(const std::string& subscribers) {
        dir.write("profiles.txt", ProfileFileLine("shop") + "\r\n");
        dir.write("generalset.txt", "profile=shop\r\nwelcome=no\r\n");
        dir.write("shop_subscr.txt", subscribers);
        dir.write("shopstucture.txt", "userEmail=E-mail\r\nuserName=Name\r\nuserCompany=\r\n");
        startProgram();
        ASSERT_TRUE(ws().profileOpen());
        main().askBeforeSending(false);  // asked in its own test
    }
    // `security` "none" by default: a plain loopback server, the login unencrypted by choice.
    void addServer(int port, const std::string& login = "user", const std::string& password = "secret",
                   const std::string& rate = "0", const std::string& security = "none") {
        SmtpServerInput in;
        in.name = "Test";
        in.host = "127.0.0.1";
        in.port = std::to_string(port);
        in.login = login;
        in.password = password;
        in.rate = rate;
        in.security = security;
        ws().smtp.add(in, ws().environment());
    }
    void letter(const std::string& body) {
        ws().message.mode = "text";
        ws().message.textBody = body;
        ws().message.replyEmail = "me@example.com";
        ws().message.subject = "News";
    }
    // Triggers a send and waits for its outcome. While it runs, `then` runs once, the first time
    // `when` holds: a Stop or a look at the window placed by what the server has seen.
    void send(const char* actionName, int waitMs = 60000, const std::function<bool()>& when = {},
              const std::function<void()>& then = {}) {
        bool done = false, acted = !when;
        auto c = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { done = true; });
        trigger(actionName);
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (!acted && when()) {
                    acted = true;
                    then();
                }
                return done;
            },
            waitMs));
        QObject::disconnect(c);
        EXPECT_TRUE(acted) << "the send ended before the moment it was to be interrupted";
    }
};

}  // namespace listora::test
