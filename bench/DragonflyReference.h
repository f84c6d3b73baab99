#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace rfenzo::bench
{

/** Dragonfly Hall or Room (Debian's dragonfly-reverb-lv2), hosted through lilv at its default
    settings: the open-source algorithmic reverb our engine is measured against in the same run.

    Stereo in place, blocks of at most the prepared size. Not real-time safe to create; render
    calls run the plug-in only. Benchmarks only.
*/
class DragonflyReference
{
public:
    enum class Model { hall, room };

    DragonflyReference (Model model, double sampleRate, std::size_t maxBlockSize);
    ~DragonflyReference();

    DragonflyReference (const DragonflyReference&) = delete;
    DragonflyReference& operator= (const DragonflyReference&) = delete;

    /** False (with a reason) when the plug-in is not installed or refused to start. */
    bool isReady() const noexcept                   { return host != nullptr; }
    const std::string& getProblem() const noexcept  { return problem; }

    /** Renders one block in place (the plug-in's wet and dry mix at its defaults). */
    void process (float* left, float* right, std::size_t numSamples) noexcept;

    static const char* name (Model model) noexcept  { return model == Model::hall ? "Dragonfly Hall" : "Dragonfly Room"; }

private:
    struct Host;
    std::unique_ptr<Host> host;
    std::string problem;
};

} // namespace rfenzo::bench
