// Owning pointers for handles of C libraries, freed by the library's own
// function: CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
#pragma once

#include <memory>

namespace qyn {

template <auto FreeFn>
struct FreeWith {
    template <class T>
    void operator()(T* p) const {
        if (p != nullptr) FreeFn(p);
    }
};

template <class T, auto FreeFn>
using CHandle = std::unique_ptr<T, FreeWith<FreeFn>>;

}  // namespace qyn
