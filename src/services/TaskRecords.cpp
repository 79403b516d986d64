/*
 * Carries out the request records' ownership rules. TaskBody holds the only copy of a body, and
 * each reset, move-assignment or destruction wipes its bytes before freeing them. Records are
 * move-only, so copyWithoutBody copies a request field by field without its body. deviceTaskOf
 * builds a request from a job, and copyJobFields copies one job's fields into another.
 */
#include "services/TaskRecords.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/crypto/SecureWipe.h"

TaskBody::TaskBody(std::span<const std::uint8_t> bytes) {
    // An empty span leaves a null buffer with size 0, which empty() reports.
    if (bytes.empty()) return;
    data_ = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data_.get());
    size_ = bytes.size();
}

TaskBody TaskBody::FromText(std::string_view text) {
    TaskBody b;
    b.data_ = std::make_unique<std::uint8_t[]>(text.size() + 1);
    std::memcpy(b.data_.get(), text.data(), text.size());
    b.data_[text.size()] = 0;
    // Size counts the terminator, so FromText("") gives a one-byte body that is not empty().
    b.size_ = text.size() + 1;
    return b;
}

TaskBody::TaskBody(TaskBody&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

TaskBody& TaskBody::operator=(TaskBody&& other) noexcept {
    // Without this guard a self-move would wipe the bytes and then take over the null pointer.
    if (this != &other) {
        reset();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void TaskBody::reset() noexcept {
    // Wipes before freeing so the released memory no longer holds a password.
    if (data_) qyn::secureWipe(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

std::string_view TaskBody::text() const noexcept {
    const auto* begin = reinterpret_cast<const char*>(data_.get());
    // Stops at the first zero, so FromText's terminator is left out. A null buffer gives an empty
    // range, hence an empty view.
    const auto* end = std::find(begin, begin + size_, '\0');
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

DEVICE_TASK_INFO::~DEVICE_TASK_INFO() {
    // Only the password is wiped here; the body wipes itself in TaskBody's destructor.
    qyn::secureWipe(password, sizeof password);
}

// Copies every field but the body. Source and copy share one layout, so whole arrays are copied,
// terminators included.
DEVICE_TASK_INFO DEVICE_TASK_INFO::copyWithoutBody() const {
    DEVICE_TASK_INFO c;
    std::memcpy(c.mac, mac, sizeof mac);
    std::memcpy(c.ip, ip, sizeof ip);
    std::memcpy(c.ip2, ip2, sizeof ip2);
    c.dataPort = dataPort;
    c.httpPort = httpPort;
    std::memcpy(c.user, user, sizeof user);
    std::memcpy(c.password, password, sizeof password);
    c.extraValue1 = extraValue1;
    c.extraValue2 = extraValue2;
    c.passwordCheck = passwordCheck;
    std::memcpy(c.softwareVer, softwareVer, sizeof softwareVer);
    return c;
}

CONFIG_INFO::~CONFIG_INFO() {
    qyn::secureWipe(password, sizeof password);
}

// setField cuts to the request's narrower fields: the job's 36-byte user and password keep at most
// 31 characters here. The software version, extras and password check are not carried over.
DEVICE_TASK_INFO deviceTaskOf(const CONFIG_INFO& job) {
    DEVICE_TASK_INFO task;
    qyn::setField(task.mac, qyn::fieldText(job.mac));
    qyn::setField(task.ip, qyn::fieldText(job.ip));
    qyn::setField(task.ip2, qyn::fieldText(job.ip2));
    task.dataPort = job.dataPort;
    task.httpPort = job.httpPort;
    qyn::setField(task.user, qyn::fieldText(job.user));
    qyn::setField(task.password, qyn::fieldText(job.password));
    return task;
}

// Copies everything but the body, which stays with its own job.
void copyJobFields(CONFIG_INFO& to, const CONFIG_INFO& from) {
    std::memcpy(to.mac, from.mac, sizeof to.mac);
    std::memcpy(to.ip2, from.ip2, sizeof to.ip2);
    std::memcpy(to.ip, from.ip, sizeof to.ip);
    std::memcpy(to.mask, from.mask, sizeof to.mask);
    std::memcpy(to.gateway, from.gateway, sizeof to.gateway);
    to.dataPort = from.dataPort;
    to.httpPort = from.httpPort;
    std::memcpy(to.user, from.user, sizeof to.user);
    std::memcpy(to.password, from.password, sizeof to.password);
    to.dhcp = from.dhcp;
    to.version4 = from.version4;
    to.owner = from.owner;
    to.extraValue1 = from.extraValue1;
    to.extraValue2 = from.extraValue2;
    std::memcpy(to.softwareVer, from.softwareVer, sizeof to.softwareVer);
    to.rtsp = from.rtsp;
    to.activated = from.activated;
}
