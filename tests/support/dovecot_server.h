// Dovecot from Debian as the tests' IMAP and POP3 server: started on 127.0.0.1 from a
// configuration written into a scratch folder, with one user whose Maildir the tests fill.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace listora::test {

class DovecotServer {
public:
    // With `tls`, STARTTLS (IMAP and POP3) and IMAPS with a certificate for localhost and
    // 127.0.0.1 (caFile()).
    explicit DovecotServer(bool tls = false, std::string user = "bounces", std::string password = "secret");
    ~DovecotServer();

    int imapPort() const { return imapPort_; }
    int imapsPort() const { return imapsPort_; }
    int pop3Port() const { return pop3Port_; }
    const std::string& caFile() const { return caFile_; }
    // Puts a message into a folder ("INBOX" or another), as a delivery would.
    void deliver(const std::string& bytes, const std::string& folder = "INBOX");
    // How many messages a folder holds.
    std::size_t count(const std::string& folder = "INBOX") const;
    // How many of them have no read mark (the Maildir flag S).
    std::size_t unread(const std::string& folder = "INBOX") const;

private:
    std::string maildir(const std::string& folder) const;

    TempDir dir_;
    std::string user_, caFile_;
    unsigned mailUid_ = 0, mailGid_ = 0;
    int imapPort_ = 0, imapsPort_ = 0, pop3Port_ = 0;
    int delivered_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// A self-signed certificate for localhost and 127.0.0.1 made with openssl: writes cert.pem and
// key.pem into the folder and returns the certificate's path.
std::string MakeTestCertificate(const std::string& folder);

}  // namespace listora::test
