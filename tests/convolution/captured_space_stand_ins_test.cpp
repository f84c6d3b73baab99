/*
 * Checks the embedded impulse responses named by the captured-space asset table for their acoustic
 * shape: onset time, band-limited T30, early density, decorrelation between plate routes, and
 * level once the wet gains are applied. Each test decodes an asset into float samples and a rate,
 * then measures them with the local energy and decibel helpers and the shared timing and decay
 * measurements.
 */
#include "convolution/FenzoCapturedSpaceAssets.h"
#include "convolution/FenzoCapturedResponseProfiles.h"
#include "tests/convolution/ConvolutionTestSupport.h"

#include <RFenzoUiPrototypeArtData.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace rfenzo
{
namespace
{
struct Decoded
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// An unknown resource or unreadable bytes leave the buffer empty and the rate at 0, so each test's
// size assertions fail before any measurement runs. The stream is built without an internal copy,
// so it reads the embedded bytes in place.
Decoded decode (const FenzoCapturedSpaceAsset& asset)
{
    int size = 0;
    const auto* data = RFenzoUiPrototypeArtData::getNamedResource (asset.resourceName, size);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, (size_t) size, false)));

    Decoded decoded;

    if (reader != nullptr)
    {
        decoded.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&decoded.samples, 0, decoded.samples.getNumSamples(), 0, true, true);
        decoded.sampleRate = reader->sampleRate;
    }

    return decoded;
}

// Sum of squares in double. For unit-variance white noise input, its square root is the response's
// output RMS gain.
double energy (const float* x, int length)
{
    double sum = 0.0;

    for (int i = 0; i < length; ++i)
        sum += (double) x[i] * x[i];

    return sum;
}

// A gain of 0.5 gives about -6.02 dB, and zero gives negative infinity.
double decibels (double gain)   { return 20.0 * std::log10 (gain); }

//==============================================================================
TEST (CapturedSpaceStandIns, AbandonedBuildingSoundsLikeALargeBuilding)
{
    const auto building = decode (abandonedBuildingResponseAsset);
    ASSERT_EQ (building.samples.getNumChannels(), 2);
    // 768000 frames at 96 kHz make an 8-second response.
    ASSERT_EQ (building.samples.getNumSamples(), 768000);
    ASSERT_EQ (building.sampleRate, 96000.0);

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        const auto* channel = building.samples.getReadPointer (c);
        const auto length = building.samples.getNumSamples();

        // The sample index divided by the rate in kHz; 26.4 ms at 96 kHz is about 2534 samples.
        const auto onsetMilliseconds = 1000.0 * test::firstNonZero (channel, length) / building.sampleRate;
        EXPECT_NEAR (onsetMilliseconds, 26.4, 0.1);

        const auto mid = test::measureT30 (channel, length, building.sampleRate, 500.0, 2000.0);
        EXPECT_NEAR (mid, 3.02, 0.302);

        // A band from 5.6 to 11.3 kHz, reported as 8 kHz. With a mid T30 of 3.02 s, it must stay
        // below 2.416 s.
        const auto high = test::measureT30 (channel, length, building.sampleRate, 5600.0, 11300.0);
        EXPECT_LT (high, 0.8 * mid) << "the top decays faster";
        ::testing::Test::RecordProperty (c == 0 ? "leftT30" : "rightT30",
                                         juce::String (mid, 3).toStdString() + " s mid, " + juce::String (high, 3).toStdString() + " s at 8 kHz");
    }
}

TEST (CapturedSpaceStandIns, PlateRoutesAreDenseDecorrelatedAndRingForAboutASecond)
{
    std::vector<Decoded> routes;

    for (const auto& asset : plateRouteAssets)
        routes.push_back (decode (asset));

    for (size_t r = 0; r < routes.size(); ++r)
    {
        SCOPED_TRACE ("route " + std::to_string (r));
        const auto& route = routes[r];
        ASSERT_EQ (route.samples.getNumChannels(), 1);
        // 51840 frames at 48 kHz last 1.08 s.
        ASSERT_EQ (route.samples.getNumSamples(), 51840);
        ASSERT_EQ (route.sampleRate, 48000.0);
        const auto* x = route.samples.getReadPointer (0);

        EXPECT_LT (test::firstNonZero (x, 51840), 24) << "sounds within half a millisecond";
        // 480 samples are the first 10 ms at 48 kHz.
        EXPECT_GT (energy (x, 480), 0.01 * energy (x, 51840)) << "dense from the start: 1 % of the energy in 10 ms";
        const auto mid = test::measureT30 (x, 51840, route.sampleRate, 500.0, 2000.0);
        EXPECT_NEAR (mid, 1.0, 0.1);
        ::testing::Test::RecordProperty ("route" + std::to_string (r) + "T30", juce::String (mid, 3).toStdString());

        // Starting at r + 1 compares each unordered pair once.
        for (size_t other = r + 1; other < routes.size(); ++other)
        {
            const auto* y = routes[other].samples.getReadPointer (0);
            double cross = 0.0;

            for (int i = 0; i < 51840; ++i)
                cross += (double) x[i] * y[i];

            // Normalised cross-correlation at zero lag; identical routes would give 1.
            EXPECT_LT (std::abs (cross) / std::sqrt (energy (x, 51840) * energy (y, 51840)), 0.1) << "against route " << other;
        }
    }
}

TEST (CapturedSpaceStandIns, LevelsSitWithTheFixedWetGains)
{
    // White noise in, through the fixed wet gains: about -4 dB out, where the algorithmic spaces sit.
    const auto building = decode (abandonedBuildingResponseAsset);
    const auto buildingLevel = abandonedBuildingSignatureProfile().wetGain
                             * std::sqrt (energy (building.samples.getReadPointer (0), building.samples.getNumSamples()));
    EXPECT_NEAR (decibels (buildingLevel), -4.0, 2.0);

    const auto ll = decode (plateRouteAssets[0]);
    const auto rl = decode (plateRouteAssets[2]);
    // Routes 0 and 2 add by energy and are scaled by a fixed 2.25, about +7 dB.
    const auto plateLevel = 2.25 * std::sqrt (energy (ll.samples.getReadPointer (0), 51840) + energy (rl.samples.getReadPointer (0), 51840));
    EXPECT_NEAR (decibels (plateLevel), -4.0, 2.0);
}

} // namespace
} // namespace rfenzo
