#pragma once

#include <chrono>
#include <string>

namespace erasor {

// What the stub does to the machine: look at, delete and remove listed paths, and wait.
// Tests replace it to lock files for some attempts or to let the waits pass at once.
class ErasorSystem
{
public:
    virtual ~ErasorSystem() = default;

    // True when something other than a folder is at path (a file, or a symbolic link to anything).
    virtual bool fileExists(const std::string &path) = 0;
    // Deletes what fileExists found; never a folder. Failure shows in a later fileExists.
    virtual void deleteFile(const std::string &path) = 0;
    // True when a folder, or a symbolic link to a folder, is at path.
    virtual bool folderExists(const std::string &path) = 0;
    // Removes an empty folder, or the link itself when path is a link; never anything inside.
    virtual void removeFolder(const std::string &path) = 0;

    virtual void wait(std::chrono::milliseconds duration) = 0;
};

// The real file system through std::filesystem, without following a link at the end of a listed path.
// A path holding a NUL character names nothing: cut short, it would name another file.
class StdErasorSystem : public ErasorSystem
{
public:
    bool fileExists(const std::string &path) override;
    void deleteFile(const std::string &path) override;
    bool folderExists(const std::string &path) override;
    void removeFolder(const std::string &path) override;
    void wait(std::chrono::milliseconds duration) override;
};

} // namespace erasor
