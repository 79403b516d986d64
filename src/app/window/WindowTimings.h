// Every timer and wait of the main window; tests shorten them.
#pragma once

#include "panels/DeviceCodeConfigDlg.h"
#include "services/BinaryRequest.h"

struct WindowTimings {
    int runningTimeTickMs = 1000;  // the running time steps a minute every 60 ticks
    int deviceTimeMs = 5000;       // one device-time round
    int netConfirmMs = 5000;       // network-change confirmation
    int waitGuardMs = 8000;        // the wait indicator hides itself after this
    int netPauseMs = 150;          // pause after a device that passed the password check
    int searchRowsMs = 250;        // the search's row changes reach the list at most this often
    CodeConfigLinkTimings link;    // the network road's password check
    BinaryRequestTimings binaryRequest;
};
