// One injected misbehaviour of a device for one attempt.
#pragma once

#include <string>

namespace devemu {

enum class FaultKind {
    None,
    Silence,             // read and say nothing
    Delay,               // answer after value ms
    Refuse,              // reset the connection / ACK with code value
    LoginError,          // log-in refused with device code value
    NoGreeting,          // close before the greeting
    ShortGreeting,       // value bytes of the greeting, then close
    GreetingVersion,     // greeting carries protocol version value
    BadMagic,            // the next answer comes under a bad frame magic
    MalformedFragments,  // stray and broken fragments before the answer (value 1: answer never
                         // completes)
    OversizedFrame,      // a frame header announcing an absurd length, then close
    DropLink,            // close when message number value arrives
    NoAckAtBlock,        // firmware block value is never acknowledged
    ErrorPush,           // firmware block value answered by an error push (code value2)
    AckAhead,            // firmware block value answered with percent value2 (0: 100), then a
                         // NOTIFY with a new version, without a restart; a DVR then refuses
                         // the end request
    RebootSameVersion,   // the reboot after an upgrade keeps the old version
    TunnelStatus,        // tunnel answers carry HTTP status value
    HttpStatus,          // HTTP answers carry status value (401, 500...)
    MalformedXml,        // answer documents are broken XML
    UpgradeModeResult,   // upgrade-mode answer carries value (0: none at all)
    AlarmPush,           // an alarm push right after the log-in
    // RTSP (Silence, Delay, Refuse and DropLink apply there too).
    RtspStatus,       // requests of method value2 (1 OPTIONS .. 5 TEARDOWN; 0 any) get status value
    SessionTimeout,   // the Session header carries ";timeout=value"
    AbsoluteControl,  // the description's track controls are absolute URLs
    ByteWrites,       // everything leaves one byte per write
    GarbageInterleaved,    // stray bytes before every frame's packets
    OversizedInterleaved,  // packets of up to value bytes (default 60000) in one '$' block
    StaleNonce,            // the first authorised request is answered 401 with stale=true
    ResetAfterLogin,       // the link is reset right after a good log-in answer
    // Search protocol: a SETCFG is read and dropped (no ACK, no change, no
    // NOTIFY); probes are answered as usual.
    IgnoreSetCfg,
    // Binary: the greeting at once, then every answer value ms late.
    LateAnswers,
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int value = 0;
    int value2 = 0;
};

const char* faultName(FaultKind k);
bool parseFaultKind(const std::string& name, FaultKind& out);

}  // namespace devemu
