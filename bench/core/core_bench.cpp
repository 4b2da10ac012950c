// Costs of the request-verification primitives. The Ed25519 pair reports our wrapper against a direct
// OpenSSL call in the same run; compare their times for the overhead ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/crypto.h"
#include "core/json.h"

namespace {

using namespace tovek::core;

// An args object of about 1 KiB: a command, a working folder and a long text.
std::string one_kib_args() {
  std::string text(900, 'x');
  return R"({"timeoutSec":30,"cwd":"C:\\Users\\me\\work","command":"Get-ChildItem -Recurse | Select-Object Name",)"
         R"("content":")" +
         text + R"(","flags":[1,2.5,true,null,{"b":1,"a":2}]})";
}

void BM_CanonicalJsonAndDigest(benchmark::State& state) {
  auto args = json::parse_strict(one_kib_args());
  for (auto _ : state) {
    std::string canonical = json::canonical_json(*args);
    benchmark::DoNotOptimize(sha256(as_bytes(canonical)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_CanonicalJsonAndDigest);

void BM_ParseStrict(benchmark::State& state) {
  const std::string text = one_kib_args();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_strict(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict);

struct Signed {
  Ed25519PublicBytes pub;
  Ed25519Signature sig;
  std::string message = "tovek-device-req-v1\ndesk-01\nreq-1\nexec\n1767139200000\n" + std::string(64, 'a');
};

const Signed& fixture() {
  static const Signed s = [] {
    Signed out;
    auto key = Ed25519PrivateKey::generate();
    out.pub = key->public_key();
    out.sig = key->sign(as_bytes(out.message));
    return out;
  }();
  return s;
}

void BM_Ed25519VerifyWrapper(benchmark::State& state) {
  const auto& f = fixture();
  auto pub = Ed25519PublicKey::from_bytes(f.pub);
  for (auto _ : state) benchmark::DoNotOptimize(pub->verify(as_bytes(f.message), f.sig));
}
BENCHMARK(BM_Ed25519VerifyWrapper);

void BM_Ed25519VerifyDirectOpenSsl(benchmark::State& state) {
  const auto& f = fixture();
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.pub.data(), f.pub.size());
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey);
    int ok = EVP_DigestVerify(ctx, f.sig.data(), f.sig.size(), reinterpret_cast<const unsigned char*>(f.message.data()),
                              f.message.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_free(pkey);
}
BENCHMARK(BM_Ed25519VerifyDirectOpenSsl);

}  // namespace
