// Waits of the RTSP client; the product's values by default, tests shorten
// them.
#pragma once

struct RtspTimings {
    int connectMs = 1000;      // the TCP connect
    int playWaitMs = 3000;     // Start's wait for the PLAY answer
    int teardownWaitMs = 500;  // Stop's wait for the TEARDOWN answer
    int pollMs = 50;           // the receive thread's wait, between looks at its stop flag
    int sendStallMs = 2000;    // a send that finds no room this long fails
};
