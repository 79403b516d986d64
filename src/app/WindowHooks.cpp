/*
 * Fills every empty member of a WindowHooks with a lambda that calls the matching process-wide
 * singleton: CFindraManage for search, CDeviceManager for results and UpgradeManager for the
 * upgrade. Members the caller already set are kept, so a test can replace some calls and leave the
 * rest real. Each lambda looks the instance up at every call instead of holding it.
 */
#include "app/WindowHooks.h"

#include "device/search/FindraManage.h"
#include "services/DeviceManager.h"
#include "services/UpgradeManager.h"

namespace qyn {

WindowHooks completeWindowHooks(WindowHooks h) {
    if (!h.searchManager) h.searchManager = [] { return CFindraManage::GetInstance(); };
    if (!h.autoSearchTime) h.autoSearchTime = [] { return CFindraManage::GetInstance()->GetAutoSearchTime(); };
    if (!h.attachSearch) h.attachSearch = [](CObserver<SEARCH_INFO>* o) { CFindraManage::GetInstance()->Attach(o); };
    if (!h.detachSearch) h.detachSearch = [](CObserver<SEARCH_INFO>* o) { CFindraManage::GetInstance()->Detach(o); };
    if (!h.initSearch) h.initSearch = [] { CFindraManage::GetInstance()->Init(); };
    if (!h.startAutoSearch) h.startAutoSearch = [](int s) { CFindraManage::GetInstance()->StartAutoSearch(s); };
    if (!h.quitSearch) h.quitSearch = [] { CFindraManage::GetInstance()->Quit(); };

    // GetInstance returns a reference here, so the hook hands out its address.
    if (!h.deviceManager) h.deviceManager = [] { return &CDeviceManager::GetInstance(); };
    if (!h.attachResults) {
        h.attachResults = [](CObserver<VELMORA::CFG_BLOCK_DATA>* o) { CDeviceManager::GetInstance().Attach(o); };
    }
    if (!h.detachResults) {
        h.detachResults = [](CObserver<VELMORA::CFG_BLOCK_DATA>* o) { CDeviceManager::GetInstance().Detach(o); };
    }
    // The device manager has no preview road yet: nothing runs to stop.
    if (!h.stopPreview) h.stopPreview = [] {};
    // Like stopPreview, stopPlay defaults to doing nothing.
    if (!h.stopPlay) h.stopPlay = [] {};

    if (!h.isUpgrading) h.isUpgrading = [] { return UpgradeManager::instance().isUpgrading(); };
    if (!h.requestUpgradeStop) h.requestUpgradeStop = [] { UpgradeManager::instance().requestStop(); };
    if (!h.stopUpgrade) h.stopUpgrade = [] { UpgradeManager::instance().stop(); };
    if (!h.addUpgradeListener) {
        h.addUpgradeListener = [](UpgradeListener* l) { UpgradeManager::instance().addListener(l); };
    }
    if (!h.removeUpgradeListener) {
        h.removeUpgradeListener = [](UpgradeListener* l) { UpgradeManager::instance().removeListener(l); };
    }
    return h;
}

}  // namespace qyn
