// Where a device connection's live frames go: the player implements this,
// so that the device layer needs nothing of the preview layer.
#pragma once

#include "device/link/NetDevice.h"

class FrameInput {
public:
    virtual ~FrameInput() = default;
    // Called on the connection's receive thread with each frame record; the
    // record lives only during the call. argument is the callback's argument.
    [[nodiscard]] virtual bool inputFrame(const _stream_frameInfo* frame, int argument) = 0;
};
