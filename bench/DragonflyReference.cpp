/*
 * Hosts one Dragonfly reverb LV2 plug-in through lilv and runs it on stereo blocks in place. The
 * constructor loads every installed bundle, finds the plug-in for the chosen Model, and gives it
 * URID mapping, a worker schedule and block-size and sample-rate options. It then instantiates the
 * plug-in, connects control ports to their defaults and atom ports to buffers it owns, and records
 * the first two audio inputs and outputs. Any failure stores a reason in problem and leaves host
 * null, so process does nothing. Host owns everything the plug-in holds pointers to; its
 * destructor deactivates and frees the instance before the world.
 */
#include "bench/DragonflyReference.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rfenzo::bench
{

namespace
{
    // The plug-in URIs the constructor looks up, one per Model.
    constexpr const char* hallUri = "https://github.com/michaelwillis/dragonfly-reverb";
    constexpr const char* roomUri = "urn:dragonfly:room";
    // Bytes per atom port buffer, held as 8192 / 8 = 1024 uint64_t words so the sequence header is
    // 8-byte aligned.
    constexpr std::size_t atomCapacity = 8192;
}

/** The world, the instance and every buffer its ports point at; lives as long as the instance. */
struct DragonflyReference::Host
{
    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    // Interned URIs: a URID is its index plus one, so 0 is never handed out.
    std::vector<std::string> uris;
    // The map and schedule handles point at this Host, so it must stay at one address; it lives
    // behind a unique_ptr and is never copied.
    LV2_URID_Map map { this, &Host::mapUri };
    LV2_Worker_Schedule schedule { this, &Host::scheduleWork };
    // The options point at blockLength and rate, so these fields must live as long as the
    // instance.
    std::int32_t blockLength = 0;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature scheduleFeature { LV2_WORKER__schedule, &schedule };
    // Its data is set only once the options vector is built, because it must point at that
    // vector's final storage.
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    std::vector<float> controls;
    std::vector<std::vector<std::uint64_t>> atoms;      // 8-byte aligned sequence buffers
    std::vector<std::uint32_t> inputAtomPorts, outputAtomPorts;
    std::uint32_t audioIn[2] {}, audioOut[2] {};
    std::vector<float> outLeft, outRight;
    LV2_URID sequenceType = 0, chunkType = 0;

    // Linear search: in the constructor, LV2_ATOM__Sequence is mapped first and gets 1, and
    // LV2_ATOM__Chunk gets 2. Repeated URIs return their existing id.
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Host*> (handle);
        const auto found = std::find (self.uris.begin(), self.uris.end(), uri);

        if (found != self.uris.end())
            return static_cast<LV2_URID> (found - self.uris.begin()) + 1;

        self.uris.emplace_back (uri);
        return static_cast<LV2_URID> (self.uris.size());
    }

    // The reverb only schedules work for state it is never asked to restore here.
    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle, uint32_t, const void*)
    {
        // Every request is refused, so no work is ever queued.
        return LV2_WORKER_ERR_NO_SPACE;
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        if (world != nullptr)
            lilv_world_free (world);
    }

    // Input sequences are emptied to a bare body header, so they carry no events. Output sequences
    // are marked as Chunk with the whole capacity minus the atom header (8192 - 8 = 8184 bytes) as
    // the space the plug-in may write.
    void resetAtoms()
    {
        for (const auto port : inputAtomPorts)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[port].data());
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }

        for (const auto port : outputAtomPorts)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[port].data());
            sequence->atom.size = static_cast<std::uint32_t> (atomCapacity - sizeof (LV2_Atom));
            sequence->atom.type = chunkType;
        }
    }
};

DragonflyReference::DragonflyReference (Model model, double sampleRate, std::size_t maxBlockSize)
{
    // Built apart and moved into host only at the end, so an early return frees the partial world
    // and instance and leaves isReady false.
    auto fresh = std::make_unique<Host>();
    fresh->world = lilv_world_new();
    lilv_world_load_all (fresh->world);

    auto* uri = lilv_new_uri (fresh->world, model == Model::hall ? hallUri : roomUri);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (fresh->world), uri);
    lilv_node_free (uri);

    if (plugin == nullptr)
    {
        problem = std::string (name (model)) + " is not installed (Debian package dragonfly-reverb-lv2)";
        return;
    }

    auto& h = *fresh;
    h.sequenceType = Host::mapUri (&h, LV2_ATOM__Sequence);
    h.chunkType = Host::mapUri (&h, LV2_ATOM__Chunk);
    h.blockLength = static_cast<std::int32_t> (maxBlockSize);
    h.rate = static_cast<float> (sampleRate);
    const auto intType = Host::mapUri (&h, LV2_ATOM__Int);
    const auto floatType = Host::mapUri (&h, LV2_ATOM__Float);
    // Both block-length keys share blockLength; the all-zero entry ends the list.
    h.options = {
        { LV2_OPTIONS_INSTANCE, 0, Host::mapUri (&h, LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType, &h.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, Host::mapUri (&h, LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t), intType, &h.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, Host::mapUri (&h, LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &h.rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    h.optionsFeature.data = h.options.data();

    // The features array must end with a null pointer.
    const LV2_Feature* features[] = { &h.mapFeature, &h.scheduleFeature, &h.optionsFeature, nullptr };
    h.instance = lilv_plugin_instantiate (plugin, sampleRate, features);

    if (h.instance == nullptr)
    {
        problem = std::string (name (model)) + " refused to start";
        return;
    }

    const auto portCount = lilv_plugin_get_num_ports (plugin);
    h.controls.assign (portCount, 0.0f);
    h.atoms.resize (portCount);
    h.outLeft.assign (maxBlockSize, 0.0f);
    h.outRight.assign (maxBlockSize, 0.0f);
    std::vector<float> minimum (portCount), maximum (portCount), defaults (portCount);
    // A port with no declared default gives NaN, which is replaced by 0 below.
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

    auto* audioClass = lilv_new_uri (h.world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (h.world, LV2_CORE__ControlPort);
    auto* atomClass = lilv_new_uri (h.world, LV2_ATOM__AtomPort);
    auto* inputClass = lilv_new_uri (h.world, LV2_CORE__InputPort);
    std::size_t audioInputs = 0, audioOutputs = 0;

    for (std::uint32_t index = 0; index < portCount; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const auto isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, controlClass))
        {
            h.controls[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
            lilv_instance_connect_port (h.instance, index, &h.controls[index]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            // Zero-filled so the sequence header starts from known values until resetAtoms sets
            // it.
            h.atoms[index].assign (atomCapacity / sizeof (std::uint64_t), 0);
            (isInput ? h.inputAtomPorts : h.outputAtomPorts).push_back (index);
            lilv_instance_connect_port (h.instance, index, h.atoms[index].data());
        }
        else if (lilv_port_is_a (plugin, port, audioClass))
        {
            // Only the first two audio ports of each direction are recorded; the check after the
            // loop rejects any other count.
            if (isInput && audioInputs < 2)
                h.audioIn[audioInputs++] = index;
            else if (! isInput && audioOutputs < 2)
                h.audioOut[audioOutputs++] = index;
        }
    }

    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);

    if (audioInputs != 2 || audioOutputs != 2)
    {
        problem = std::string (name (model)) + " is not a stereo effect";
        return;
    }

    // Atom ports must hold valid sequences before the plug-in first runs.
    h.resetAtoms();
    lilv_instance_activate (h.instance);
    host = std::move (fresh);
}

DragonflyReference::~DragonflyReference() = default;

void DragonflyReference::process (float* left, float* right, std::size_t numSamples) noexcept
{
    if (host == nullptr)
        return;

    auto& h = *host;
    // Blocks longer than the prepared size are cut: with a maximum of 512, a call for 1024 renders
    // and overwrites only the first 512 samples and leaves the rest unchanged.
    numSamples = std::min (numSamples, h.outLeft.size());
    // Ports are reconnected on every call because the caller's buffers can change. Outputs go to
    // internal buffers so the plug-in never writes over input it has yet to read.
    lilv_instance_connect_port (h.instance, h.audioIn[0], left);
    lilv_instance_connect_port (h.instance, h.audioIn[1], right);
    lilv_instance_connect_port (h.instance, h.audioOut[0], h.outLeft.data());
    lilv_instance_connect_port (h.instance, h.audioOut[1], h.outRight.data());
    // The plug-in may have written the output sequences during the last run, so both directions
    // are reset before each run.
    h.resetAtoms();
    lilv_instance_run (h.instance, static_cast<std::uint32_t> (numSamples));
    std::copy (h.outLeft.begin(), h.outLeft.begin() + static_cast<std::ptrdiff_t> (numSamples), left);
    std::copy (h.outRight.begin(), h.outRight.begin() + static_cast<std::ptrdiff_t> (numSamples), right);
}

} // namespace rfenzo::bench
