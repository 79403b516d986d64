// The log file read back by the tests: the log written to a folder for one
// test, and the lines that carry a given level, source, function and text,
// with the line number each gives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "log/Log.h"

namespace qyntest {

// Writes the log to `folder` (emptied first), every level, while it lives;
// a temporary folder goes with it.
class LogToFolder {
public:
    explicit LogToFolder(std::string folder, bool temporary = false)
        : m_level(GetLogInstance()->GetLevel()),
          m_folder(std::move(folder)),
          m_temporary(temporary) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        GetLogInstance()->SetLevel(1);
        GetLogInstance()->SetLogFolder(m_folder);
    }
    ~LogToFolder() {
        GetLogInstance()->SetLogFolder("");
        GetLogInstance()->SetLevel(m_level);
        std::error_code ec;
        if (m_temporary) std::filesystem::remove_all(m_folder, ec);
    }
    LogToFolder(const LogToFolder&) = delete;
    LogToFolder& operator=(const LogToFolder&) = delete;
    const std::string& folder() const { return m_folder; }
    // The lines written so far.
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::ifstream in(GetLogInstance()->CurrentFile());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    int m_level;
    std::string m_folder;
    bool m_temporary;
};

// The line numbers of the lines " L<level> <source>:<line> <function>: <text>";
// a text ending in '*' is the start of the line's text.
inline std::vector<int> knownLogLines(const std::vector<std::string>& lines, int level,
                                      const std::string& source, const std::string& function,
                                      std::string text) {
    const std::string head = " L" + std::to_string(level) + " " + source + ":";
    const bool prefix = !text.empty() && text.back() == '*';
    if (prefix) text.pop_back();
    const std::string tail = " " + function + ": " + text;
    std::vector<int> numbers;
    for (const std::string& l : lines) {
        const size_t at = l.find(head);
        if (at == std::string::npos) continue;
        const size_t number = at + head.size();
        const size_t space = l.find(' ', number);
        if (space == std::string::npos || l.compare(space, tail.size(), tail) != 0) continue;
        if (!prefix && l.size() != space + tail.size()) continue;
        numbers.push_back(std::atoi(l.c_str() + number));
    }
    return numbers;
}

}  // namespace qyntest
