// A throw-away folder for the files a test writes, removed with everything in it afterwards.
#ifndef ZUVTEST_SCRATCH_DIR_H
#define ZUVTEST_SCRATCH_DIR_H

#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuvtest
{

class ScratchDir
{
public:
    // Made below $TMPDIR (or /tmp), named after prefix so that a left-over folder says whose it is.
    explicit ScratchDir(const std::string& prefix = "zuvtest")
    {
        const char*       pTmp    = std::getenv("TMPDIR");
        const std::string pattern = std::string((pTmp != nullptr) ? pTmp : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        path_ = buffer.data();
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&)            = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const
    {
        return path_;
    }
    std::string PathOf(const std::string& name) const
    {
        return path_ + "/" + name;
    }

    // Writes bytes, exactly as given, to name inside the folder and returns name, for a program
    // that runs in the folder.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (file.fail())
        {
            throw std::runtime_error("cannot write " + PathOf(name));
        }
        return name;
    }
    // The same, returning the file's full path.
    std::string WriteFile(const std::string& name, const std::string& bytes) const
    {
        return PathOf(Write(name, bytes));
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream file(PathOf(name), std::ios::binary);
        if (!file)
        {
            throw std::runtime_error("cannot read " + PathOf(name));
        }
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

private:
    std::string path_;
};

// The file descriptors this process holds open, to show that a call closes what it opened.
inline std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    DIR*        pDir  = opendir("/proc/self/fd");
    if (pDir == nullptr)
    {
        throw std::runtime_error("cannot list /proc/self/fd");
    }
    while (readdir(pDir) != nullptr)
    {
        ++count;
    }
    (void)closedir(pDir);
    return count;
}

} // namespace zuvtest

#endif // ZUVTEST_SCRATCH_DIR_H
