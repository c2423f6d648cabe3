/*
 * Times URL parsing, host keys and address resolution on fixed inputs, with DoNotOptimize keeping
 * the unused results from being optimised away.
 */
#include "core/url.h"
#include "tabs/address.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ParseUrlAscii(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sorvel::parse_url("https://user@www.example.com:8080/a/b/../c?q=1#frag"));
}
BENCHMARK(BM_ParseUrlAscii);

void BM_ParseUrlIdn(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::parse_url("https://bücher.de/straße"));
}
BENCHMARK(BM_ParseUrlIdn);

// The address has two zero runs of equal length, a tie the URL Standard settles by compressing the
// first.
void BM_HostKeyIpv6(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::host_key("http://[2001:db8:0:0:1:0:0:1]:443/"));
}
BENCHMARK(BM_HostKeyIpv6);

// The input begins with U+3000 as UTF-8 bytes and ends in an ASCII space.
void BM_ResolveAddressSearch(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sorvel::resolve_address("\xE3\x80\x80 qué tiempo hace en Madrid ", "about:blank"));
}
BENCHMARK(BM_ResolveAddressSearch);

}  // namespace
