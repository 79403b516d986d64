#include "device/search/SearchResultParser.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>

namespace qyn {

namespace {

// Search answers are a few KiB; anything far larger is not one.
constexpr std::size_t kMaxDocument = 64 * 1024;

void Text(pugi::xml_node parent, const char* name, std::string& field) {
    pugi::xml_node n = parent.child(name);
    if (n) field = n.child_value();
}

template <typename T>
void Number(pugi::xml_node parent, const char* name, T& field) {
    pugi::xml_node n = parent.child(name);
    if (n) field = static_cast<T>(std::atoi(n.child_value()));
}

}  // namespace

std::shared_ptr<DeviceInfo> parseSearchResult(const char* mac, const char* xml) {
    if (!xml || std::strlen(xml) > kMaxDocument) {
        return nullptr;
    }
    pugi::xml_document doc;
    if (!doc.load_string(xml)) {
        return nullptr;
    }
    pugi::xml_node root = doc.child("multicastSearchResult");
    if (!root) {
        return nullptr;
    }
    auto info = std::make_shared<DeviceInfo>(mac);
    info->activated = 1;
    pugi::xml_node ipAddr = root.child("tcpIp").child("ipAddr");
    pugi::xml_node first = ipAddr.child("item");
    if (first) {
        Text(first, "ip", info->ip);
        Text(first, "mask", info->mask);
        pugi::xml_node second = first.next_sibling("item");
        if (second) {
            Text(second, "ip", info->ip2);
            Text(second, "mask", info->mask2);
        }
    }
    pugi::xml_node port = root.child("port");
    Number(port, "dataPort", info->dataPort);
    Number(port, "httpPort", info->httpPort);
    pugi::xml_node product = root.child("productInfo");
    if (product) {
        Text(product, "productSeries", info->productSeries);
        Text(product, "softwareVer", info->softwareVer);
        Text(product, "devName", info->name);
        Text(product, "softwareBulildDate", info->softwareBuildDate);
        Text(product, "kernelVer", info->kernelVer);
        Text(product, "hardwareVer", info->hardwareVer);
        if (pugi::xml_node a = product.child("deviceActivated")) {
            info->activated = std::atoi(a.child_value()) == 1 ? 0 : 1;
        }
        Number(product, "passwordLevel", info->passwordLevel);
        Text(product, "productModel", info->productModel);
        Number(product, "build", info->build);
    }
    return info;
}

}  // namespace qyn
