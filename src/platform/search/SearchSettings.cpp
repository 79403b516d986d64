/*
 * Gives a FindraSearchConfig holding only its default member values.
 */
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "platform/search/FindraSearchEngine.h"

namespace qyn::search {

FindraSearchConfig LoadSearchConfig() {
    FindraSearchConfig c;
    return c;
}

}  // namespace qyn::search
