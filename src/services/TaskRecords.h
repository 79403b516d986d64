// The records the main window fills for the device services: the job of one
// checked device (CONFIG_INFO) and the request of one device operation
// (DEVICE_TASK_INFO). Text fields are fixed-width and always zero-terminated;
// the request body is an owned buffer that is wiped when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qyn {

// Copies at most N - 1 bytes of text into a field and zero-fills the rest.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) noexcept {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

// The text of a field up to its first zero (never past its end).
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) noexcept {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string_view(field, n);
}

}  // namespace qyn

// A request body: a document built by a settings panel, or a new password.
// Owned by one record at a time (move only); its bytes are wiped when it is
// reset, replaced or destroyed, since it may carry a password.
class TaskBody {
public:
    TaskBody() = default;
    // The bytes as given (a text's terminating zero is the caller's to add).
    explicit TaskBody(std::span<const std::uint8_t> bytes);
    // The text followed by its terminating zero.
    static TaskBody FromText(std::string_view text);
    ~TaskBody() { reset(); }
    TaskBody(TaskBody&& other) noexcept;
    TaskBody& operator=(TaskBody&& other) noexcept;
    TaskBody(const TaskBody&) = delete;
    TaskBody& operator=(const TaskBody&) = delete;

    void reset() noexcept;
    bool empty() const noexcept { return size_ == 0; }
    std::int32_t size() const noexcept { return static_cast<std::int32_t>(size_); }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    // The bytes up to the first zero.
    std::string_view text() const noexcept;

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// One device operation's request. Passed by value (moved: the body goes
// with it); the operation that takes a body frees it. The password is wiped
// when the record goes.
struct DEVICE_TASK_INFO {
    DEVICE_TASK_INFO() = default;
    ~DEVICE_TASK_INFO();
    DEVICE_TASK_INFO(DEVICE_TASK_INFO&&) noexcept = default;
    DEVICE_TASK_INFO& operator=(DEVICE_TASK_INFO&&) noexcept = default;
    DEVICE_TASK_INFO(const DEVICE_TASK_INFO&) = delete;
    DEVICE_TASK_INFO& operator=(const DEVICE_TASK_INFO&) = delete;

    // The same request without its body.
    DEVICE_TASK_INFO copyWithoutBody() const;

    char mac[64] = {};          // named in every result message and log line
    char ip[20] = {};           // first address, the fall-back
    char ip2[20] = {};          // second address, tried first
    std::int32_t dataPort = 0;  // low 16 bits: the binary protocol's port
    std::int32_t httpPort = 0;  // low 16 bits used
    char user[32] = {};
    char password[32] = {};        // for a password change: the current one
    TaskBody body;                 // with its length
    std::int32_t extraValue1 = 0;  // not read by the device services
    std::int32_t extraValue2 = 0;
    std::int32_t passwordCheck = 0;  // 3: the new password is weaker than its rule asks
    char softwareVer[32] = {};
};

// The main window's job of one checked device.
struct CONFIG_INFO {
    CONFIG_INFO() = default;
    ~CONFIG_INFO();
    CONFIG_INFO(CONFIG_INFO&&) noexcept = default;
    CONFIG_INFO& operator=(CONFIG_INFO&&) noexcept = default;
    CONFIG_INFO(const CONFIG_INFO&) = delete;
    CONFIG_INFO& operator=(const CONFIG_INFO&) = delete;

    char mac[64] = {};
    char ip2[20] = {};  // preferred (second) address, tried first
    char ip[20] = {};   // address, the fall-back
    char mask[20] = {};
    char gateway[20] = {};
    std::int32_t dataPort = 0;
    std::int32_t httpPort = 0;
    char user[36] = {};
    char password[36] = {};
    std::uint8_t dhcp = 0;
    std::uint8_t version4 = 0;  // the software version begins with "4."
    void* owner = nullptr;      // the window that made the job
    TaskBody body;              // with its length
    std::int32_t extraValue1 = 0;
    std::int32_t extraValue2 = 0;
    char softwareVer[32] = {};
    std::uint8_t rtsp = 0;
    std::uint8_t activated = 0;
};

// The record's tag name, under which the window keeps its job list.
using _update_Info = CONFIG_INFO;

// Every field of a job but its body, which each job owns alone.
void copyJobFields(CONFIG_INFO& to, const CONFIG_INFO& from);
// The device request for a job: its device's addresses, ports and credentials.
DEVICE_TASK_INFO deviceTaskOf(const CONFIG_INFO& job);
