/*
 * Encodes and decodes Base64 by pushing OpenSSL's Base64 filter onto a memory BIO: encoding writes
 * through the chain, and decoding reads through it. The chain is held in a handle whose deleter is
 * BIO_free_all, so both BIOs are released on every return. OpenSSL's error queue is cleared on
 * each failure. The global string forms wrap the qyn:: ones.
 */
#include "foundation/text/Base64.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "foundation/memory/CHandle.h"

namespace {

using BioChain = qyn::CHandle<BIO, BIO_free_all>;

// The filter reads its input in int-sized pieces.
constexpr size_t kMaxChunk = INT_MAX / 2;

}  // namespace

namespace qyn {

std::string Base64Encode(std::span<const uint8_t> data, bool lineBreaks) {
    if (data.empty()) return {};
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    // Until BIO_push joins them, each BIO must be freed on its own; BIO_free accepts null.
    if (b64 == nullptr || sink == nullptr) {
        BIO_free(b64);
        BIO_free(sink);
        ERR_clear_error();
        return {};
    }
    if (!lineBreaks) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BioChain chain(BIO_push(b64, sink));

    size_t done = 0;
    while (done < data.size()) {
        // Each write is capped at kMaxChunk bytes, so the length fits BIO_write's int.
        const int piece = static_cast<int>(std::min(data.size() - done, kMaxChunk));
        const int n = BIO_write(chain.get(), data.data() + done, piece);
        if (n <= 0) {
            ERR_clear_error();
            return {};
        }
        done += static_cast<size_t>(n);
    }
    // The flush writes out the last partial group and its padding; without it the tail of the text
    // would be missing.
    if (BIO_flush(chain.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    char* text = nullptr;
    // text points into the memory of sink, which the chain still owns, so it is copied before the
    // chain frees it.
    const long len = BIO_get_mem_data(sink, &text);
    if (len <= 0 || text == nullptr) return {};
    return std::string(text, static_cast<size_t>(len));
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text, bool lineBreaks) {
    if (text.empty()) return std::vector<uint8_t>{};
    // The memory BIO takes an int length, so longer text is refused.
    if (text.size() > kMaxChunk) return std::nullopt;

    // Every four characters give at most three bytes; padding gives fewer.
    size_t capacity = text.size() / 4 * 3 + 3;
    // Eight characters ending in "==" give 8 / 4 * 3 + 3 - 2 = 7 bytes of room.
    if (text.ends_with("==")) {
        capacity -= 2;
    } else if (text.ends_with('=')) {
        capacity -= 1;
    }

    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (b64 == nullptr || source == nullptr) {
        BIO_free(b64);
        BIO_free(source);
        ERR_clear_error();
        return std::nullopt;
    }
    if (!lineBreaks) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BioChain chain(BIO_push(b64, source));

    std::vector<uint8_t> out(capacity);
    size_t got = 0;
    while (got < out.size()) {
        const int n = BIO_read(chain.get(), out.data() + got, static_cast<int>(out.size() - got));
        if (n < 0) {
            ERR_clear_error();
            return std::nullopt;
        }
        // A read of zero means the filter has consumed all its input.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace qyn

// Returns true in every case; out is empty for empty input.
bool Base64Encode(const std::string& in, std::string& out, bool noNewline) {
    out = qyn::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size()),
                            !noNewline);
    return true;
}

bool Base64Decode(const std::string& in, std::string& out, bool noNewline) {
    out.clear();
    const auto bytes = qyn::Base64Decode(in, !noNewline);
    // Unlike qyn::Base64Decode, an empty decoding counts as failure here.
    if (!bytes || bytes->empty()) return false;
    out.assign(bytes->begin(), bytes->end());
    return true;
}
