// A scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <string_view>

namespace listora::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;  // "<missing>" when the file does not exist
    bool exists(std::string_view name) const;

private:
    std::string path_;
};

// Every file of a folder with its bytes, for "nothing was written" checks.
std::string Snapshot(const std::string& folder);

// While it lives, no file of this process grows beyond `bytes`: a write past that fails (EFBIG),
// as on a full disk, rather than ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_ {};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace listora::test
