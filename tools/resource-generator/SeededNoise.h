#pragma once

#include <cmath>
#include <cstdint>

namespace rfenzo::tools
{

/** A small deterministic generator (SplitMix64) with uniform and Gaussian draws, so the same seed
    gives the same files on every platform and standard library.

    Threading: one instance per thread.
*/
class SeededNoise
{
public:
    explicit SeededNoise (std::uint64_t seed) noexcept  : state (seed) {}

    std::uint64_t nextBits() noexcept
    {
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    /** Uniform in [0, 1). */
    double nextUniform() noexcept       { return (double) (nextBits() >> 11) * (1.0 / 9007199254740992.0); }

    /** Uniform in [low, high). */
    double nextRange (double low, double high) noexcept   { return low + (high - low) * nextUniform(); }

    /** Standard normal (Box-Muller; the second value of each pair is dropped for simplicity). */
    double nextGaussian() noexcept
    {
        const auto u1 = 1.0 - nextUniform();
        const auto u2 = nextUniform();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (6.283185307179586 * u2);
    }

private:
    std::uint64_t state;
};

} // namespace rfenzo::tools
