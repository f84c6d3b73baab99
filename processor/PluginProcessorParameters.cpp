// The processor's parameter set and the texts the host and the editor show for it.

#include "processor/PluginProcessor.h"

#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoCapturedSpaceDescriptor.h"
#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "processor/FenzoParameterTexts.h"

#include <cmath>

namespace rfenzo
{
namespace
{
// The same version hint goes on every parameter ID.
constexpr int parameterVersionHint = 1;

// The order gives the macro indices 0 to 7 used by setMacro, MacroIndex and isPercentMacro.
constexpr std::array<const char*, RFenzoAudioProcessor::macroCount> macroNames {
    "Time Scale", "Pre-delay", "Decay", "Density", "HF Decay", "Motion", "Width", "Mix"
};

// Defaults are normalised 0..1 values, in the same order as the names.
constexpr std::array<float, RFenzoAudioProcessor::macroCount> macroDefaults { 0.5f, 0.0f, 0.5f, 0.6f, 0.5f, 0.0f, 0.75f, 1.0f };

enum MacroIndex
{
    timeScaleMacro = 0,
    preDelayMacro = 1,
    decayMacro = 2,
    hfDecayMacro = 4
};

bool isPercentMacro (int macroIndex) noexcept
{
    // Density, Motion, Width and Mix (indices 3, 5, 6 and 7) are shown as plain percentages.
    return macroIndex == 3 || macroIndex == 5 || macroIndex == 6 || macroIndex == 7;
}

bool isResolvedFactorMacro (int macroIndex) noexcept
{
    return macroIndex == timeScaleMacro || macroIndex == hfDecayMacro;
}

juce::NormalisableRange<float> macroRange()
{
    // Linear 0..1 range with a step of 0.001 and a skew of 1.
    return { 0.0f, 1.0f, 0.001f, 1.0f };
}

float percentFromText (const juce::String& text, float fallback)
{
    // The number is read as a percentage and clamped, so "45" gives 0.45 and "150" gives 1.0; a
    // non-finite result gives the fallback.
    const auto value = leadingNumber (text) / 100.0;
    return std::isfinite (value) ? static_cast<float> (juce::jlimit (0.0, 1.0, value)) : fallback;
}

void setMacro (FenzoResponseParameters& p, int macroIndex, float value) noexcept
{
    switch (macroIndex)
    {
        case 0: p.scale = value; break;
        case 1: p.distance = value; break;
        case 2: p.decay = value; break;
        case 3: p.density = value; break;
        case 4: p.tone = value; break;
        case 5: p.motion = value; break;
        case 6: p.width = value; break;
        // Mix (index 7) has no field here, so formatting it leaves the parameters unchanged; it is
        // shown as a percentage before this is reached.
        default: break;
    }
}

/** The signature profile a captured or installed space's texts are resolved against. */
FenzoSignatureProfile signatureProfileFor (FenzoPluginSpace space, const FenzoSpacePackManifest* installedManifest)
{
    // An installed pack's manifest takes precedence over the built-in captured descriptors.
    if (installedManifest != nullptr)
        return makeInstalledSignatureProfile (*installedManifest);

    auto profile = abandonedBuildingSignatureProfile();

    if (const auto* descriptor = findCapturedSpaceByPluginIndex (space))
    {
        profile.authoredOnsetMilliseconds = descriptor->authoredOnsetMilliseconds;

        if (descriptor->kind == FenzoCapturedSpaceDescriptor::trueStereoKind)
        {
            const auto centre = descriptor->nominalTailSeconds;
            profile.authoredMidDecaySeconds = centre;
            profile.minDecaySeconds = juce::jmax (0.35f * centre, 0.1f);
            // For true-stereo captures the decay range follows the nominal tail: 2 s gives 0.7 s
            // to 6 s; 0.2 s gives the floor of 0.1 s; 25 s caps at 60 s.
            profile.maxDecaySeconds = juce::jmin (3.0f * centre, 60.0f);
        }
    }

    return profile;
}

//==============================================================================
/** One of the eight macros: a 0..1 float whose texts come from the processor, because what a value
    means depends on the selected space. */
class FenzoMacroParameter final : public juce::AudioParameterFloat
{
public:
    // The text lambdas hold the processor by reference, so the processor must outlive the
    // parameter; each text depends on the space selected when it is asked for.
    FenzoMacroParameter (RFenzoAudioProcessor& owner, int macroIndex)
        : juce::AudioParameterFloat (juce::ParameterID { RFenzoAudioProcessor::parameterIds[(std::size_t) macroIndex], parameterVersionHint },
                                     macroNames[(std::size_t) macroIndex], macroRange(),
                                     macroDefaults[(std::size_t) macroIndex],
                                     juce::AudioParameterFloatAttributes()
                                         .withStringFromValueFunction ([&owner, macroIndex] (float normalisedValue, int)
                                                                       { return owner.formatMacroValue (macroIndex, normalisedValue); })
                                         .withValueFromStringFunction ([&owner, macroIndex] (const juce::String& text)
                                                                       { return owner.parseMacroValue (macroIndex, text); }))
    {
    }

    juce::String getName (int maximumStringLength) const override
    {
        // The name is cut to the length the host allows.
        return name.substring (0, maximumStringLength);
    }
};
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout RFenzoAudioProcessor::createParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Macros take IDs 0 to 7, then Low Cut 8, High Cut 9 and Bypass 10, the index history code
    // reads bypass from.
    for (int i = 0; i < macroCount; ++i)
        layout.add (std::make_unique<FenzoMacroParameter> (*this, i));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { parameterIds[8], parameterVersionHint }, "Low Cut", macroRange(), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float value, int) { return lowCutText (value); })
            .withValueFromStringFunction ([this] (const juce::String& text)
                                          {
                                              const auto* current = parameterValues[8];
                                              // The current value is the fallback when the text
                                              // cannot be parsed; the flag selects the low or the
                                              // high cut.
                                              return parseCutFrequency (text, false, current != nullptr ? current->load() : 0.0f);
                                          })));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { parameterIds[9], parameterVersionHint }, "High Cut", macroRange(), 1.0f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float value, int) { return highCutText (value); })
            .withValueFromStringFunction ([this] (const juce::String& text)
                                          {
                                              const auto* current = parameterValues[9];
                                              return parseCutFrequency (text, true, current != nullptr ? current->load() : 1.0f);
                                          })));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { parameterIds[10], parameterVersionHint },
                                                            "Bypass", false));
    return layout;
}

//==============================================================================
juce::String RFenzoAudioProcessor::formatMacroValue (int macroIndex, float value) const
{
    const auto v = std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
    const auto space = selectedSpace.load();
    const auto waitingForPack = downloadRequired.load();

    if (isPercentMacro (macroIndex))
        return percentText (v);

    if (isResolvedFactorMacro (macroIndex) && waitingForPack)
        return "--";

    // Pre-delay is linear from 0 to 120 ms, so 0.5 shows "60.0 ms".
    if (macroIndex == preDelayMacro)
        return juce::String ((double) v * 120.0, 1) + " ms";

    // For spaces above index 3, or while the pack is missing, Decay is relative: 0.999 and above
    // shows "Original", anything lower a percentage.
    if (macroIndex == decayMacro && (space > 3 || waitingForPack))
        return v >= 0.999f ? juce::String ("Original") : percentText (v);

    // The current parameters with only this macro replaced by v, so the text shows what this value
    // would produce with the other settings left as they are.
    auto p = readParameters();
    setMacro (p, macroIndex, v);
    ResponseDisplayValues display {};

    if (pluginspace::isAlgorithmic (space) && ! waitingForPack)
    {
        display = resolveResponseDisplay (getResponseProfile (pluginspace::toResponseSpace (space)), p);
    }
    else
    {
        const FenzoSignatureParameters signature { p.scale, p.distance, p.decay, p.density, p.tone, p.motion, p.width,
                                                   p.authoredRelativeMacros };
        // Captured and installed spaces, and any space while its pack is missing, are resolved
        // against a signature profile instead of an algorithmic response profile.
        display = resolveSignatureDisplay (signature, signatureProfileFor (space, installedManifestForPluginIndex (space)));
    }

    if (macroIndex == decayMacro)
        return juce::String ((double) display.midDecaySeconds, 2) + " s";

    // Time Scale shows the resolved scale multiplier and HF Decay the high-frequency decay factor,
    // both with two decimals, e.g. "1.50 x".
    const auto factor = macroIndex == timeScaleMacro ? display.scaleMultiplier : display.highFrequencyDecayFactor;
    return juce::String ((double) factor, 2) + " x";
}

float RFenzoAudioProcessor::parseMacroValue (int macroIndex, const juce::String& text) const
{
    const auto space = selectedSpace.load();
    const auto waitingForPack = downloadRequired.load();

    // While the pack is missing these two have no meaning to type against: keep what is there.
    if (isResolvedFactorMacro (macroIndex) && waitingForPack)
        return readParameter (macroIndex, 0.5f);

    // "Original" is matched without regard to case and maps to 1; other text is read as a
    // percentage with 1 as the fallback.
    if (macroIndex == decayMacro && (space > 3 || waitingForPack))
        return text.trim().equalsIgnoreCase ("Original") ? 1.0f : percentFromText (text, 1.0f);

    if (isPercentMacro (macroIndex))
        return percentFromText (text, 0.0f);

    // The remaining texts are monotonic in the value: find the lowest value that shows the number.
    const auto target = leadingNumber (text);
    auto low = 0.0, high = 1.0;

    // Twenty halvings narrow the interval to about one millionth of the range; a target outside
    // what the macro can show converges to 0 or 1.
    for (int step = 0; step < 20; ++step)
    {
        const auto middle = (low + high) / 2.0;
        const auto shown = leadingNumber (formatMacroValue (macroIndex, static_cast<float> (middle)));

        if (shown < target)
            low = middle;
        else
            high = middle;
    }

    return static_cast<float> ((low + high) / 2.0);
}

} // namespace rfenzo
