/*
 * Forwards each call to the shared EventImpl. Every member checks impl_ first, so an Event whose
 * impl_ was moved away answers false, kWaitFailed or nothing rather than dereferencing null.
 */
#include "foundation/concurrency/Event.h"

#include "foundation/concurrency/WaitResult.h"

namespace qyn {

Event::Event(bool manualReset, bool initialState, const char* name)
    : impl_(std::make_shared<EventImpl>(manualReset, initialState, name)) {}

bool Event::set() {
    return impl_ != nullptr && impl_->set();
}

bool Event::reset() {
    return impl_ != nullptr && impl_->reset();
}

int Event::wait(int milliseconds) {
    return impl_ != nullptr ? impl_->wait(milliseconds) : kWaitFailed;
}

bool Event::create(bool manualReset, bool initialState, const char* name) {
    return impl_ != nullptr && impl_->create(manualReset, initialState, name);
}

void Event::close() {
    if (impl_ != nullptr) impl_->close();
}

}  // namespace qyn
