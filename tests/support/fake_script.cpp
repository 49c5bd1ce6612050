/*
 * Runs the fake web script: serve() reads HTTP requests off a connection, parses the query and the
 * form body into ScriptRequest::query, and asks answer(). answer() logs the request, then either
 * lets the hook return a fault or plays the script's steps on the in_ and out_ queues. serve()
 * then stalls, closes or writes the reply as the ScriptAction says. mutex_ guards the queues,
 * targets_, hook_ and server_, while stalling_ is atomic and read without it.
 */
#include "fake_script.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace listora::test {

namespace {

// Form-decodes: a '%' followed by two more characters becomes the byte those hex digits give, and
// '+' becomes a space; a '%' too near the end is kept as it is. Example: "a%20b+c" gives "a b c".
std::string Decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// Loops because send may take only part of the data; false on an error or a zero return.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The body a request head announces with Content-Length, read after the head.
bool ReadBody(const LoopbackServer& server, int fd, std::string& buffer, const std::string& head, std::string& body) {
    std::size_t length = 0;
    // Walks the header lines after the request line, each starting after a CRLF and running to the
    // next; a later Content-Length overwrites an earlier one. With no such header, length stays 0
    // and the body is empty.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::string_view line = std::string_view(head).substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        std::string name(line.substr(0, line.find(':')));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length") length = std::stoul(std::string(line.substr(line.find(':') + 1)));
    }
    // Bodies over 16 MiB (16 << 20 bytes) are refused; buffer may already hold body bytes that
    // arrived with the head, and readAtLeast tops it up.
    if (length > (16u << 20) || !server.readAtLeast(fd, buffer, length)) return false;
    // Bytes past the body stay in buffer for the next request on this connection.
    body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

}  // namespace

// An empty string when the request carried no step parameter.
std::string ScriptRequest::step() const {
    const auto it = query.find("step");
    return it == query.end() ? std::string() : it->second;
}

FakeScript::FakeScript(std::string account, std::string password, std::string profile)
    : account_(std::move(account)), password_(std::move(password)), profile_(std::move(profile)) {
    auto server = std::make_unique<LoopbackServer>([this](int fd) { serve(fd); });
    // Published under the lock that serve() takes first, so that its threads see it.
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = std::move(server);
}

FakeScript::~FakeScript() {
    server_->stop();
}

std::string FakeScript::url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/s.php";
}

void FakeScript::addSubscriber(std::string record) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_.push_back(std::move(record));
}
void FakeScript::addUnsubscriber(std::string address) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.push_back(std::move(address));
}
std::size_t FakeScript::waitingSubscribers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_.size();
}
std::size_t FakeScript::waitingUnsubscribers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_.size();
}
void FakeScript::setHook(std::function<std::optional<ScriptAction>(const ScriptRequest&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}
std::vector<std::string> FakeScript::targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

void FakeScript::serve(int fd) {
    LoopbackServer* server = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        server = server_.get();
    }
    if (!server) return;  // a connection before the constructor finished
    std::string buffer, head;
    // One connection serves requests until the client closes it, the test ends, or it idles.
    while (server->readUntil(fd, buffer, "\r\n\r\n", head)) {
        ScriptRequest r;
        // The request line is method, space, target, space, version: "GET /s.php?step=quantin
        // HTTP/1.1" gives method GET and target "/s.php?step=quantin".
        const std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        r.method = head.substr(0, sp1);
        if (!ReadBody(*server, fd, buffer, head, r.body)) break;
        // Splits on '&' into name=value pairs: empty parts are skipped, a name without '=' maps to
        // "", and only values are decoded. A repeated name overwrites the earlier value.
        auto parse = [&r](std::string_view query) {
            while (!query.empty()) {
                const std::size_t amp = query.find('&');
                const std::string_view part = query.substr(0, amp);
                if (!part.empty()) {
                    const std::size_t eq = part.find('=');
                    r.query[std::string(part.substr(0, eq))] =
                        eq == std::string_view::npos ? std::string() : Decode(part.substr(eq + 1));
                }
                if (amp == std::string_view::npos) break;
                query.remove_prefix(amp + 1);
            }
        };
        if (const std::size_t q = r.target.find('?'); q != std::string::npos)
            parse(std::string_view(r.target).substr(q + 1));
        // The body is parsed after the query, so a name found in both takes the body's value; an
        // empty body adds nothing.
        parse(r.body);
        const ScriptAction a = answer(r);
        if (a.stallMs > 0) {
            // A script that hangs: the time is the fault itself, cut short when the test ends.
            ++stalling_;
            // Sleeps in 50 ms steps, so stop() cuts the wait short within about 50 ms; stalling_
            // stays raised for the whole wait, which stalling() and waitStalling() watch.
            for (int waited = 0; waited < a.stallMs && !server->stopping(); waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --stalling_;
        }
        if (a.closeAtOnce) break;
        // Any status other than 200 gets the reason phrase "Error".
        const std::string status = a.status == 200 ? "200 OK" : std::to_string(a.status) + " Error";
        std::string reply = "HTTP/1.1 " + status +
                            "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(a.body.size()) +
                            "\r\n\r\n";
        if (a.closeMidReply) {
            // Content-Length announces the full body, but only the head and the first half go out
            // before the connection ends.
            SendAll(fd, reply + a.body.substr(0, a.body.size() / 2));
            break;
        }
        if (!SendAll(fd, reply + a.body)) break;
    }
}

bool FakeScript::waitStalling(int seconds) const {
    // Polls every 10 ms, so seconds * 100 tries span about the given seconds; true as soon as any
    // request is stalling.
    for (int i = 0; i < seconds * 100; ++i) {
        if (stalling_.load() > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ScriptAction FakeScript::answer(const ScriptRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every request is logged before the hook runs, so requests answered with a fault appear in
    // targets() too.
    targets_.push_back(r.method + " " + r.target + (r.method == "POST" ? "\n" + r.body : std::string()));
    // The hook runs while mutex_ is held, so it must not call the FakeScript methods that lock
    // mutex_ again.
    if (hook_) {
        if (std::optional<ScriptAction> a = hook_(r)) return *a;
    }
    ScriptAction a;
    const std::string step = r.step();
    auto get = [&](const char* k) {
        const auto it = r.query.find(k);
        return it == r.query.end() ? std::string() : it->second;
    };
    // Missing or wrong credentials give a 200 whose body is "noauthorization", before the step is
    // looked at.
    if (get("account") != account_ || get("password") != password_ || get("profile") != profile_) {
        a.body = "noauthorization";
        return a;
    }
    // Steps ending in "in" work on the subscriber queue and its counter, and every other step on
    // the unsubscriber ones: "readin" picks in_, "readout" picks out_.
    const bool in = step.size() > 2 && step.substr(step.size() - 2) == "in";
    std::deque<std::string>& queue = in ? in_ : out_;
    std::size_t& handed = in ? handedIn_ : handedOut_;
    if (step == "quantin" || step == "quantout") {
        a.body = std::to_string(queue.size());
    } else if (step == "readin" || step == "readout") {
        // A missing quant counts as 0. Example: quant=5 with 3 records waiting hands out all 3,
        // each followed by the character with code 5, and remembers 3 for the next delete.
        const std::size_t quant = static_cast<std::size_t>(std::stoul(get("quant").empty() ? "0" : get("quant")));
        handed = std::min(quant, queue.size());
        for (std::size_t i = 0; i < handed; ++i) a.body += queue[i] + '\x05';
    } else if (step == "deletein" || step == "deleteout") {
        // Removes from the front only as many as the last read handed out, then resets the count,
        // so a second delete without a read removes nothing and records added after the read stay
        // queued.
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(handed));
        handed = 0;
        a.body = "deleted";
    } else {
        // An unknown step gets a 400 with an empty body.
        a.status = 400;
    }
    return a;
}

}  // namespace listora::test
