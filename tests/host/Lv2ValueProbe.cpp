// kt9w-lv2-probe: hosts the built LV2 bundle through Debian's lilv, as LV2 hosts on this system
// do, and reads the parameter values the plug-in reports on its output port. It knows nothing of
// the plug-in's code and does not use the framework's own LV2 host.
//
//   kt9w-lv2-probe values BUNDLE URI
//       instantiates the plug-in, runs a block and prints the values it reported; sets values
//       through its input port and saves a state; restores that state into a fresh instance, and
//       once more, printing what is reported after each. Exit 0 if every parameter was reported
//       each time with the value it has: the default after instantiation, the saved value after
//       a restore.
//
//   kt9w-lv2-probe presets BUNDLE URI TABLE.tsv
//       lists the presets the bundle describes, as a host's preset menu does, applies each to an
//       instance and checks the reported values against the factory preset table (parameters
//       the table leaves out at their defaults). Exit 0 if the bundle lists exactly the table's
//       presets, each by its name, and each gives its row's values.

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double probeRate = 48000.0;
// The length of every run, the size of each audio buffer and the maximum block length told to the
// plug-in all come from this one number, so they cannot disagree.
constexpr int probeBlockSize = 256;
// Room for one report of every parameter and the framework's other messages.
constexpr size_t atomBufferBytes = 65536;

/** Values a host sets before saving the state; each differs from the parameter's default. */
const std::map<std::string, float> hostSettings { { "driveKnob", 2.5f },
                                                  { "lpKnob", 5000.0f },
                                                  { "outtrimKnob", 3.0f },
                                                  { "overDriveButton", 0.0f },
                                                  { "AGButton", 1.0f } };

// Shared by all checks of the process. It decides both the PASS or FAIL line and the exit code at
// the end of a probe.
int failures = 0;

// A failed check is counted and printed but does not stop the probe, so one run shows every
// mismatch. Code that cannot go on without a result has to test for it separately.
void expect (bool condition, const std::string& what)
{
    if (! condition)
    {
        ++failures;
        std::printf ("FAIL %s\n", what.c_str());
    }
}

/** The host's URID table: one number per URI, for the plug-in and for this host alike. */
struct UridTable
{
    // The URI at index i has the number i + 1, because LV2 reserves 0 for "no URID". Entries are
    // only appended, so a number once given out keeps its meaning.
    std::vector<std::string> uris;

    // Looks the URI up and appends it if it is new. The first URI mapped gets 1, the next new one
    // 2, and asking for the first again gives 1.
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const
    {
        // Zero and numbers not yet given out have no URI and yield null. runBlock leaves out a
        // report whose property is such a number.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // LV2 takes plain C function pointers, so the lambdas capture nothing and get the table
    // through the handle. The handle is this object's address, so a table must not be copied or
    // moved once its features are in use.
    LV2_URID_Map mapFeatureData { this, [] (LV2_URID_Map_Handle h, const char* uri)
                                  { return static_cast<UridTable*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeatureData { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid)
                                      { return static_cast<UridTable*> (h)->unmap (urid); } };
};

/** An atom sequence buffer, aligned for the atoms inside. */
struct AtomBuffer
{
    // Elements of eight bytes give the 64-bit alignment LV2 atoms require, which a vector of plain
    // bytes would not promise. 65536 bytes make 8192 elements.
    std::vector<uint64_t> storage = std::vector<uint64_t> (atomBufferBytes / sizeof (uint64_t));

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
};

/** Everything a host gives the plug-in: features, ports and their buffers. */
class ProbeHost
{
public:
    // Fills the feature list that instantiation, saving and restoring all pass on. The features
    // point into this object's own members, so the host must stay where it was built, and the
    // options and features must not be resized later.
    ProbeHost (LilvWorld& w, const LilvPlugin& p) : world (w), plugin (p)
    {
        // An option stores the address of its value, not the value. The reference parameter keeps
        // that address pointing at the member passed in; taken by value, it would dangle once the
        // lambda returned.
        const auto intOption = [this] (const char* key, const int32_t& value)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE,      0,     urids.map (key), sizeof (int32_t),
                                        urids.map (LV2_ATOM__Int), &value };
        };
        options = { intOption (LV2_BUF_SIZE__minBlockLength, minBlock),
                    intOption (LV2_BUF_SIZE__maxBlockLength, maxBlock),
                    intOption (LV2_BUF_SIZE__sequenceSize, sequenceSize),
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &urids.mapFeatureData };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeatureData };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        // This feature carries no data. Its presence alone promises the plug-in that no block is
        // longer than the maximum given in the options.
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        lv2_atom_forge_init (&forge, &urids.mapFeatureData);
        // Both vectors get one entry per port, whatever the port's type, so a port index can be
        // used directly. They are sized here once because instances are connected to addresses
        // inside them.
        controls.resize (lilv_plugin_get_num_ports (&plugin), 0.0f);
        audio.resize (lilv_plugin_get_num_ports (&plugin));
    }

    // Connects every audio, atom and control port to this host's buffers and returns the instance
    // already activated, or null if lilv cannot make it. The caller must deactivate and free it.
    // All instances of one host share the same buffers, so they have to run one after the other,
    // and each call puts the shared control values back to their defaults.
    LilvInstance* instantiate()
    {
        auto* instance = lilv_plugin_instantiate (&plugin, probeRate, features.data());
        if (instance == nullptr)
            return nullptr;

        auto* audioPort = lilv_new_uri (&world, LV2_CORE__AudioPort);
        auto* controlPort = lilv_new_uri (&world, LV2_CORE__ControlPort);
        auto* atomPort = lilv_new_uri (&world, LV2_ATOM__AtomPort);
        auto* inputPort = lilv_new_uri (&world, LV2_CORE__InputPort);

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (&plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (&plugin, i);

            if (lilv_port_is_a (&plugin, port, audioPort))
            {
                audio[i].assign (probeBlockSize, 0.0f);
                lilv_instance_connect_port (instance, i, audio[i].data());
            }
            else if (lilv_port_is_a (&plugin, port, atomPort))
            {
                const bool isInput = lilv_port_is_a (&plugin, port, inputPort);
                lilv_instance_connect_port (instance, i, isInput ? input.sequence() : output.sequence());
            }
            else if (lilv_port_is_a (&plugin, port, controlPort))
            {
                // lilv leaves this null when the port declares no default; the control then starts
                // at 0. The node is a copy owned by the caller and is freed once it has been read.
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (&plugin, port, &defaultValue, nullptr, nullptr);
                controls[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }

        for (auto* node : { audioPort, controlPort, atomPort, inputPort })
            lilv_node_free (node);

        // LV2 requires activation before the first run. The input buffer must also hold a valid
        // sequence by then, even an empty one, which clearInput provides.
        lilv_instance_activate (instance);
        clearInput();
        return instance;
    }

    /** Queues a patch:Set of the parameter for the next block, as a host's generic controls do. */
    void setParameter (const std::string& parameterUri, float value)
    {
        // Only the first call since the last block opens a sequence at the start of the buffer.
        // Later calls append to it, so the five host settings travel in one sequence and reach the
        // plug-in in the same block.
        if (! forgeStarted)
        {
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.storage.data()), atomBufferBytes);
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
            forgeStarted = true;
        }

        // Frame 0 places the change at the start of the block. The value goes in as a plain float
        // in the parameter's own units, such as 5000 for lpKnob, not scaled to a range of 0 to 1.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map (parameterUri.c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        // Closes the object but leaves the sequence open for further events. The sequence's frame
        // is a member for that reason: the forge keeps a pointer to it and enlarges its size with
        // each write until runBlock pops it.
        lv2_atom_forge_pop (&forge, &object);
    }

    /** Runs one silent block and returns what the plug-in reported: parameter URI to value. */
    std::map<std::string, float> runBlock (LilvInstance* instance)
    {
        if (forgeStarted)
            lv2_atom_forge_pop (&forge, &sequenceFrame);

        auto* out = output.sequence();
        // Before a run, LV2 has the host mark an atom output as a chunk whose size is the room
        // available, here 65536 less the 8-byte atom header, or 65528. The plug-in replaces both
        // with those of the sequence it writes. This has to be done before every run, since the
        // last one left its own size there.
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));

        lilv_instance_run (instance, probeBlockSize);
        // The settings have been delivered. Without this, the next block, perhaps of another
        // instance, would receive them a second time.
        clearInput();

        std::map<std::string, float> reported;
        const auto objectType = urids.map (LV2_ATOM__Object);
        const auto floatType = urids.map (LV2_ATOM__Float);
        const auto uridType = urids.map (LV2_ATOM__URID);

        // If the type is still the chunk set above, the plug-in wrote no sequence, and the empty
        // map makes checkReport name every parameter as not reported.
        if (out->atom.type != urids.map (LV2_ATOM__Sequence))
            return reported;

        // The port carries other messages too, so only patch:Set objects with a URID property and
        // a float value are taken. If a parameter is reported twice in one block, the later value
        // replaces the earlier.
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != objectType)
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urids.map (LV2_PATCH__Set))
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // A key the object lacks leaves its pointer null, hence the null checks below. The
            // final 0 ends the argument list.
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value),
                                 &value, 0);

            if (property != nullptr && property->type == uridType && value != nullptr && value->type == floatType)
                if (const auto* uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body))
                    reported[uri] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }

        return reported;
    }

    // lilv collects the control port values through getPortValue and asks the plug-in for the rest
    // through its state interface. No directories are given. The caller owns the result and must
    // free it.
    LilvState* saveState (LilvInstance* instance)
    {
        return lilv_state_new_from_instance (&plugin, instance, &urids.mapFeatureData, nullptr, nullptr, nullptr,
                                             nullptr, getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                             features.data());
    }

    /** The state a preset describes, read as a host reads it before applying it. */
    LilvState* presetState (const LilvNode* preset)
    {
        return lilv_state_new_from_world (&world, &urids.mapFeatureData, preset);
    }

    // Control port values are written to the shared controls through setPortValue; everything else
    // goes to the plug-in's state interface. What the plug-in then reports can be read only from
    // the next runBlock.
    void restoreState (const LilvState* state, LilvInstance* instance)
    {
        lilv_state_restore (state, instance, setPortValue, this, 0, features.data());
    }

private:
    // Gives the address of the port's entry in the controls, or null if the plug-in has no port of
    // that symbol. The port belongs to the plug-in, so the node used to find it can be freed
    // first.
    float* controlForSymbol (const char* symbol)
    {
        auto* node = lilv_new_string (&world, symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (&plugin, node);
        lilv_node_free (node);
        return port != nullptr ? &controls[lilv_port_get_index (&plugin, port)] : nullptr;
    }

    // Static because lilv calls it through a C function pointer; the host comes back as the user
    // data passed to saveState.
    static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& host = *static_cast<ProbeHost*> (self);
        *size = sizeof (float);
        *type = host.urids.map (LV2_ATOM__Float);
        return host.controlForSymbol (symbol);
    }

    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& host = *static_cast<ProbeHost*> (self);
        // Only a float of the expected size is copied. Any other type, or an unknown symbol,
        // leaves the controls as they were.
        if (auto* control = host.controlForSymbol (symbol);
            control != nullptr && size == sizeof (float) && type == host.urids.map (LV2_ATOM__Float))
            std::memcpy (control, value, sizeof (float));
    }

    // Writes an empty sequence: its size covers just the body's unit and padding fields, with no
    // event after them. Clearing the flag makes the next setParameter start again from the head of
    // the buffer.
    void clearInput()
    {
        auto* in = input.sequence();
        in->atom.type = urids.map (LV2_ATOM__Sequence);
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        forgeStarted = false;
    }

    // Held by reference, so the world, which also owns the plug-in description, must outlive the
    // host.
    LilvWorld& world;
    const LilvPlugin& plugin;
    UridTable urids;
    // Members rather than locals because the options point at them. The sequence size announced to
    // the plug-in is the true size of the atom buffers.
    int32_t minBlock = 1, maxBlock = probeBlockSize, sequenceSize = (int32_t) atomBufferBytes;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    // True while the input buffer holds an open sequence with settings not yet run.
    bool forgeStarted = false;
    AtomBuffer input, output;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
};

// The name is the part of the URI after its last colon. It is the key used by the host settings
// and the preset table, while reports are keyed by the full URI.
struct Parameter
{
    std::string uri, name;
    float defaultValue;
};

/** The plug-in's writable parameters with their declared defaults, as a host's generic
    controls list them. */
std::vector<Parameter> declaredParameters (LilvWorld& world, const LilvPlugin& plugin)
{
    std::vector<Parameter> result;
    auto* writable = lilv_new_uri (&world, LV2_PATCH__writable);
    auto* defaultKey = lilv_new_uri (&world, LV2_CORE__default);
    auto* nodes = lilv_plugin_get_value (&plugin, writable);

    LILV_FOREACH (nodes, i, nodes)
    {
        const auto* node = lilv_nodes_get (nodes, i);
        auto* value = lilv_world_get (&world, node, defaultKey, nullptr);
        const std::string uri = lilv_node_as_uri (node);
        // With no colon in the URI, the search result plus one wraps to 0 and the whole URI
        // becomes the name. A parameter without a declared default gets NaN, which equals nothing,
        // so checkReport fails it unless a changed value is expected.
        result.push_back ({ uri, uri.substr (uri.find_last_of (':') + 1),
                            value != nullptr ? lilv_node_as_float (value) : std::numeric_limits<float>::quiet_NaN() });
        lilv_node_free (value);
    }

    lilv_nodes_free (nodes);
    lilv_node_free (defaultKey);
    lilv_node_free (writable);
    // Sorting by name keeps the printed lines in the same order from run to run, whatever order
    // lilv lists the parameters in.
    std::sort (result.begin(), result.end(), [] (const auto& a, const auto& b) { return a.name < b.name; });
    return result;
}

/** Prints what was reported and checks it against the values every parameter should have. */
void checkReport (const std::string& when, const std::map<std::string, float>& reported,
                  const std::vector<Parameter>& parameters, const std::map<std::string, float>& changedFromDefaults)
{
    // The full line is printed before anything is checked, so the log shows all values even when
    // some are wrong.
    std::string line = when + ":";
    for (const auto& p : parameters)
    {
        const auto found = reported.find (p.uri);
        line += " " + p.name + "=";
        line += found != reported.end() ? std::to_string (found->second) : std::string ("(none)");
    }
    std::printf ("%s\n", line.c_str());

    for (const auto& p : parameters)
    {
        const auto changed = changedFromDefaults.find (p.name);
        const auto expected = changed != changedFromDefaults.end() ? changed->second : p.defaultValue;
        const auto found = reported.find (p.uri);

        // The tolerance is relative above 1 and absolute below: an expected 5000 may be off by
        // 0.5, an expected 0 by 0.0001. This leaves room for float rounding in the plug-in's
        // conversions.
        if (found == reported.end())
            expect (false, when + ": " + p.name + " is not reported");
        else
            expect (std::abs (found->second - expected) <= 1.0e-4f * std::max (1.0f, std::abs (expected)),
                    when + ": " + p.name + " is reported as " + std::to_string (found->second) + ", expected "
                        + std::to_string (expected));
    }
}

using World = std::unique_ptr<LilvWorld, decltype (&lilv_world_free)>;

/** The plug-in of that URI in the bundle, or null (and a failure printed). */
const LilvPlugin* loadPlugin (LilvWorld& world, const std::string& bundlePath, const std::string& uri)
{
    // Only the bundle under test, so no other copy of the plug-in can answer to its URI.
    const auto bundleUri = std::string ("file://") + bundlePath + (bundlePath.back() == '/' ? "" : "/");
    // lilv expects a bundle URI to end in a slash, so one is added if needed. The path follows the
    // scheme directly and therefore has to be absolute.
    auto* bundleNode = lilv_new_uri (&world, bundleUri.c_str());
    lilv_world_load_bundle (&world, bundleNode);
    lilv_node_free (bundleNode);

    auto* uriNode = lilv_new_uri (&world, uri.c_str());
    // The description belongs to the world and is not freed by the caller; it is valid only as
    // long as the world is.
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (&world), uriNode);
    lilv_node_free (uriNode);

    if (plugin == nullptr)
        std::printf ("FAIL no plug-in %s in %s\n", uri.c_str(), bundlePath.c_str());

    return plugin;
}

// Uses two instances so that a restore is proved on one that never received the settings through
// its input port. Any non-default value the second reports must then have come from the saved
// state.
int probeValues (const std::string& bundlePath, const std::string& uri)
{
    World world (lilv_world_new(), &lilv_world_free);
    const auto* plugin = loadPlugin (*world, bundlePath, uri);

    if (plugin == nullptr)
        return 1;

    const auto parameters = declaredParameters (*world, *plugin);
    // A wrong count is only recorded, and the probe goes on to show what is reported for the
    // parameters found.
    expect (parameters.size() == 9,
            "the plug-in declares " + std::to_string (parameters.size()) + " parameters, expected 9");

    ProbeHost host (*world, *plugin);
    auto* first = host.instantiate();
    auto* second = host.instantiate();
    if (first == nullptr || second == nullptr)
    {
        std::printf ("FAIL cannot instantiate %s\n", uri.c_str());
        return 1;
    }

    checkReport ("after instantiation", host.runBlock (first), parameters, {});

    for (const auto& [name, value] : hostSettings)
        host.setParameter (uri + ":" + name, value);
    // The queued settings reach the plug-in only when it runs, so this block must come before the
    // save. Its report is not checked.
    host.runBlock (first);
    auto* state = host.saveState (first);
    expect (state != nullptr, "the state can be saved");

    // Lets the fresh instance send its first reports before the restore, so that the block checked
    // next shows what the restore itself brought about.
    host.runBlock (second);
    host.restoreState (state, second);
    checkReport ("after a restore", host.runBlock (second), parameters, hostSettings);

    // The same state again: nothing changes, and the host must still be told every value.
    host.restoreState (state, second);
    checkReport ("after the same restore again", host.runBlock (second), parameters, hostSettings);

    lilv_state_free (state);
    // Instances and state are released by hand here, while the world they depend on is still
    // alive; it goes when the function returns.
    for (auto* instance : { first, second })
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    std::printf ("%s lv2 values %s\n", failures == 0 ? "PASS" : "FAIL", bundlePath.c_str());
    return failures == 0 ? 0 : 1;
}

/** The factory preset table: name to the settings it changes from the defaults. */
std::map<std::string, std::map<std::string, float>> readPresetTable (const std::string& path)
{
    // Each line holds a name, a column that is skipped, and the settings, divided by tabs.
    // Settings are separated by spaces: driveKnob=2.5 lpKnob=5000 gives two entries in the row. A
    // file that cannot be opened gives an empty table.
    std::map<std::string, std::map<std::string, float>> table;
    std::ifstream file (path);
    std::string line;

    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        const auto firstTab = line.find ('\t');
        const auto secondTab = line.find ('\t', firstTab + 1);
        std::istringstream settings (line.substr (secondTab + 1));
        // Looking the row up creates it, so a preset without settings is still in the table and is
        // expected to give all defaults. A name that occurs twice shares one row, where later
        // values win.
        auto& row = table[line.substr (0, firstTab)];

        for (std::string setting; settings >> setting;)
            row[setting.substr (0, setting.find ('='))] = std::stof (setting.substr (setting.find ('=') + 1));
    }

    return table;
}

// Applies all presets to the same instance in turn. A preset must therefore also bring back the
// defaults of parameters an earlier one changed, or its check fails.
int probePresets (const std::string& bundlePath, const std::string& uri, const std::string& tablePath)
{
    const auto table = readPresetTable (tablePath);
    // Without a lower limit, an unreadable table and a bundle without presets would agree with
    // each other and pass.
    expect (table.size() >= 12, "the table " + tablePath + " holds " + std::to_string (table.size()) + " presets");

    World world (lilv_world_new(), &lilv_world_free);
    const auto* plugin = loadPlugin (*world, bundlePath, uri);

    if (plugin == nullptr)
        return 1;

    const auto parameters = declaredParameters (*world, *plugin);
    ProbeHost host (*world, *plugin);
    auto* instance = host.instantiate();
    if (instance == nullptr)
    {
        std::printf ("FAIL cannot instantiate %s\n", uri.c_str());
        return 1;
    }
    host.runBlock (instance);

    auto* presetClass = lilv_new_uri (world.get(), LV2_PRESETS__Preset);
    auto* labelKey = lilv_new_uri (world.get(), LILV_NS_RDFS "label");
    auto* presets = lilv_plugin_get_related (plugin, presetClass);
    std::set<std::string> listed;

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        // The bundle's main data may only name a preset and point to another file for its
        // contents. Loading that file first makes the label and the state available to the queries
        // below.
        lilv_world_load_resource (world.get(), preset);
        auto* labelNode = lilv_world_get (world.get(), preset, labelKey, nullptr);
        const std::string label = labelNode != nullptr ? lilv_node_as_string (labelNode) : "";
        lilv_node_free (labelNode);
        // A set, so two presets with the same label count once in the total printed at the end.
        listed.insert (label);

        const auto row = table.find (label);
        expect (row != table.end(), "the bundle lists a preset '" + label + "' that the table does not hold");
        auto* state = host.presetState (preset);
        expect (state != nullptr, label + ": the host cannot read its state");

        // If either is absent, the failure has already been counted above, and the loop goes on to
        // the next preset.
        if (row != table.end() && state != nullptr)
        {
            host.restoreState (state, instance);
            checkReport (label, host.runBlock (instance), parameters, row->second);
        }

        lilv_state_free (state);
    }

    // The loop above finds presets the table lacks; this one finds table rows the bundle lacks.
    // Both are needed for the two lists to be equal.
    for (const auto& [name, settings] : table)
        expect (listed.count (name) == 1, "the bundle does not list the factory preset " + name);

    lilv_nodes_free (presets);
    lilv_node_free (labelKey);
    lilv_node_free (presetClass);
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    std::printf ("%s lv2 presets: %zu listed, %zu in the table\n", failures == 0 ? "PASS" : "FAIL", listed.size(),
                 table.size());
    return failures == 0 ? 0 : 1;
}
} // namespace

// The argument counts include the program's name. Exit code 1 means a probe failed, 2 that the
// command line was not understood.
int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "values") == 0)
        return probeValues (argv[2], argv[3]);

    if (argc == 5 && std::strcmp (argv[1], "presets") == 0)
        return probePresets (argv[2], argv[3], argv[4]);

    std::printf ("usage: kt9w-lv2-probe values BUNDLE URI\n       kt9w-lv2-probe presets BUNDLE URI TABLE.tsv\n");
    return 2;
}
