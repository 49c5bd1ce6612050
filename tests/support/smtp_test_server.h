// The real SMTP server of the tests (aiosmtpd, started with /usr/bin/python3 on 127.0.0.1), and
// the messages it took.
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "child_process.h"
#include "temp_dir.h"

namespace listora::test {

struct Delivered {
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::string data;                                   // the message as received
    std::string header(const std::string& name) const;  // the first header of that name, unfolded
    std::string body() const;                           // after the blank line
};

class SmtpTestServer {
public:
    // With `tls`, the server offers STARTTLS with a certificate for localhost and 127.0.0.1 made
    // here with openssl (caFile()), and AUTH only after it.
    explicit SmtpTestServer(bool tls = false, std::string user = "user", std::string password = "secret");
    ~SmtpTestServer();

    int port() const { return port_; }
    const std::string& caFile() const { return caFile_; }
    // The messages taken so far, waiting up to `expected` of them for at most 60 s.
    std::vector<Delivered> messages(std::size_t expected = 0);

private:
    TempDir dir_;
    std::string caFile_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace listora::test
