/*
 * Runs a Python SMTP server as a child process and reads back what it stored in a TempDir. The
 * constructor passes the mail folder, the credentials and an optional certificate, then waits for
 * a "READY <port>" line from the child. messages polls the folder and pairs each .eml file with
 * the .env file of the same stem: its first line is MAIL FROM and every later line is a RCPT TO.
 * Delivered splits a stored message into headers and body.
 */
#include "smtp_test_server.h"

#include "dovecot_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace listora::test {

namespace fs = std::filesystem;

std::string Delivered::header(const std::string& name) const {
    // Only the text before the first blank line is searched, so body text shaped like a header
    // never matches.
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        // The name must match exactly, case included, and the first matching line wins.
        if (colon != std::string::npos && line.compare(0, colon, name) == 0) {
            std::string value = line.substr(colon + 1);
            // Unfold continuation lines.
            while (end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t')) {
                const std::size_t next = std::min(head.find("\r\n", end + 2), head.size());
                value += head.substr(end + 2, next - end - 2);
                end = next;
            }
            const std::size_t first = value.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : value.substr(first);
        }
        // On the last line end equals head.size(), so pos moves past the end and the loop stops.
        pos = end + 2;
    }
    return {};
}

std::string Delivered::body() const {
    const std::size_t at = data.find("\r\n\r\n");
    // at + 4 skips the CRLF CRLF itself; a message with no blank line has an empty body.
    return at == std::string::npos ? std::string() : data.substr(at + 4);
}

SmtpTestServer::SmtpTestServer(bool tls, std::string user, std::string password) {
    std::vector<std::string> args{"/usr/bin/python3", std::string(LISTORA_TEST_SUPPORT_DIR) + "/smtp_server.py",
                                  "--folder",         dir_.path(),
                                  "--user",           user,
                                  "--password",       password,
                                  "--lifetime",       "300"};
    if (tls) {
        caFile_ = MakeTestCertificate(dir_.path());
        // The key is expected as key.pem in the scratch folder, beside the certificate.
        for (const std::string& a : {std::string("--cert"), caFile_, std::string("--key"), dir_.file("key.pem")})
            args.push_back(a);
    }
    fs::create_directories(dir_.file("mail"));
    // Replaces the --folder value given above, so the server writes into the mail subfolder just
    // created.
    args[3] = dir_.file("mail");
    process_ = std::make_unique<ChildProcess>(args);
    const std::string line = process_->readLine(20);
    if (line.rfind("READY ", 0) != 0) throw std::runtime_error("the SMTP test server did not start");
    // The child announces "READY 2525"; atoi reads the number after the six-character prefix.
    port_ = std::atoi(line.c_str() + 6);
}

SmtpTestServer::~SmtpTestServer() = default;

std::vector<Delivered> SmtpTestServer::messages(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<Delivered> out;
    while (true) {
        out.clear();
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir_.file("mail")))
            if (e.path().extension() == ".eml") files.push_back(e.path());
        // Sorting by path gives a stable order by file name.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            Delivered d;
            d.data = dir_.read("mail/" + f.filename().string());
            std::string env = dir_.read("mail/" + f.stem().string() + ".env");
            std::size_t pos = 0;
            bool first = true;
            while (pos < env.size()) {
                const std::size_t nl = env.find('\n', pos);
                const std::string l = env.substr(pos, nl - pos);
                if (first)
                    d.mailFrom = l;
                else
                    d.rcptTo.push_back(l);
                first = false;
                // A last line without a newline is still taken, and pos then jumps to env.size().
                pos = nl == std::string::npos ? env.size() : nl + 1;
            }
            out.push_back(std::move(d));
        }
        // Returns once enough messages exist, or at the deadline with whatever is there; expected
        // 0 returns after a single scan.
        if (out.size() >= expected || std::chrono::steady_clock::now() > deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace listora::test
