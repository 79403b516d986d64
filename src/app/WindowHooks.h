// The services the window calls, one function each, so that tests can stand
// in for the process-wide managers. Every member left empty is filled with
// the real call (completeWindowHooks).
#pragma once

#include <functional>

#include "device/search/SearchInfo.h"
#include "foundation/concurrency/Observer.h"
#include "services/CfgBlockData.h"

class CDeviceManager;
class CFindraManage;
class UpgradeListener;

namespace qyn {

struct WindowHooks {
    // Search manager (default: CFindraManage::GetInstance).
    std::function<CFindraManage*()> searchManager;
    std::function<int()> autoSearchTime;
    std::function<void(CObserver<SEARCH_INFO>*)> attachSearch;
    std::function<void(CObserver<SEARCH_INFO>*)> detachSearch;
    std::function<void()> initSearch;
    std::function<void(int seconds)> startAutoSearch;
    std::function<void()> quitSearch;

    // Device manager (default: CDeviceManager::GetInstance).
    std::function<CDeviceManager*()> deviceManager;
    std::function<void(CObserver<VELMORA::CFG_BLOCK_DATA>*)> attachResults;
    std::function<void(CObserver<VELMORA::CFG_BLOCK_DATA>*)> detachResults;
    std::function<void()> stopPreview;
    std::function<void()> stopPlay;

    // Upgrade service (default: UpgradeManager::instance).
    std::function<bool()> isUpgrading;
    std::function<void()> requestUpgradeStop;
    std::function<void()> stopUpgrade;
    std::function<void(UpgradeListener*)> addUpgradeListener;
    std::function<void(UpgradeListener*)> removeUpgradeListener;
};

WindowHooks completeWindowHooks(WindowHooks hooks);

}  // namespace qyn
