/*
 * Gives each test a unique scratch folder made by mkdtemp and removed with everything in it on
 * destruction, with helpers that write, read and test files by name. Snapshot dumps a folder's
 * files in sorted order. FileSizeLimit lowers the file size limit and ignores SIGXFSZ while it
 * lives, then restores both.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace listora::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "listora-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so templ must be a mutable buffer.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are added first so that a folder a test made unwritable can still be
    // removed. Errors go to ec, so the destructor does not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    // The marker is returned instead of throwing, so a missing file shows up in assertion output.
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempDir::exists(std::string_view name) const {
    return fs::exists(file(name));
}

std::string Snapshot(const std::string& folder) {
    std::ostringstream s;
    if (!fs::exists(folder)) return "<no folder>";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();  // an empty file sets failbit on `bytes` only
        s << p.filename().string() << ":\n" << bytes.str() << "\n";
    }
    return s.str();
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it back.
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
}

}  // namespace listora::test
