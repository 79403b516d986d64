/*
 * Translates each FaultKind to its short name and back by a linear scan of one fixed table, so a
 * fault can be given and shown by name.
 */
#include "devemu/Fault.h"

#include <array>
#include <utility>

namespace devemu {
namespace {
// One row per kind, and the count must equal the rows given; a kind without a row prints as "none"
// and its name cannot be parsed.
constexpr std::array<std::pair<FaultKind, const char*>, 31> kNames{{
    {FaultKind::None, "none"},
    {FaultKind::Silence, "silence"},
    {FaultKind::Delay, "delay"},
    {FaultKind::Refuse, "refuse"},
    {FaultKind::LoginError, "loginError"},
    {FaultKind::NoGreeting, "noGreeting"},
    {FaultKind::ShortGreeting, "shortGreeting"},
    {FaultKind::GreetingVersion, "greetingVersion"},
    {FaultKind::BadMagic, "badMagic"},
    {FaultKind::MalformedFragments, "malformedFragments"},
    {FaultKind::OversizedFrame, "oversizedFrame"},
    {FaultKind::DropLink, "dropLink"},
    {FaultKind::NoAckAtBlock, "noAckAtBlock"},
    {FaultKind::ErrorPush, "errorPush"},
    {FaultKind::AckAhead, "ackAhead"},
    {FaultKind::RebootSameVersion, "rebootSameVersion"},
    {FaultKind::TunnelStatus, "tunnelStatus"},
    {FaultKind::HttpStatus, "httpStatus"},
    {FaultKind::MalformedXml, "malformedXml"},
    {FaultKind::UpgradeModeResult, "upgradeModeResult"},
    {FaultKind::AlarmPush, "alarmPush"},
    {FaultKind::RtspStatus, "rtspStatus"},
    {FaultKind::SessionTimeout, "sessionTimeout"},
    {FaultKind::AbsoluteControl, "absoluteControl"},
    {FaultKind::ByteWrites, "byteWrites"},
    {FaultKind::GarbageInterleaved, "garbageInterleaved"},
    {FaultKind::OversizedInterleaved, "oversizedInterleaved"},
    {FaultKind::StaleNonce, "staleNonce"},
    {FaultKind::ResetAfterLogin, "resetAfterLogin"},
    {FaultKind::IgnoreSetCfg, "ignoreSetCfg"},
    {FaultKind::LateAnswers, "lateAnswers"},
}};
}  // namespace

const char* faultName(FaultKind k) {
    for (auto& [kind, name] : kNames)
        if (kind == k) return name;
    // Reached only for a kind that has no row.
    return "none";
}

bool parseFaultKind(const std::string& name, FaultKind& out) {
    for (auto& [kind, n] : kNames)
        if (name == n) {
            out = kind;
            return true;
        }
    // Unknown name: out is left as it was.
    return false;
}

}  // namespace devemu
