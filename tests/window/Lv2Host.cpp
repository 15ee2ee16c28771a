/*
 * Hosts the one LV2 plug-in of a bundle through lilv. The constructor loads, instantiates,
 * connects and activates it; run() then hands it an empty event sequence and gathers the parameter
 * changes it reports, while the state methods call its save and restore functions directly.
 * Everything lives in one heap-allocated Impl whose fields the plug-in and its UI point into, so
 * it must stay in place until both are gone. A failure during construction makes run() and
 * openUi() refuse. The UI takes a window id, is idled by the caller and is closed before the
 * instance is freed.
 */
#include "window/Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <mutex>

namespace lv2host
{

namespace
{

// URIDs for the plug-in and its UI, which may ask from any thread.
class UridMap
{
  public:
    // A URI's number is its place in the list plus one: the first text mapped gets 1, the second
    // 2, and a text seen before gets its old number back. 0 is not given out, since LV2 keeps it
    // for "no URID", and restoreState relies on that. Search and append share one lock, or two
    // threads could enter the same URI twice.
    LV2_URID map(const char* uri)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    // 0 and numbers not yet given out yield null, which callers must check for.
    const char* unmap(LV2_URID urid)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // The C callbacks find the map through the handle `this`, so a UridMap must not move once a
    // plug-in or UI holds one of these structs.
    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri)
                            { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid)
                                { return static_cast<UridMap*>(h)->unmap(urid); }};

  private:
    std::mutex mutex;
    // A deque never moves its entries, so the texts unmap hands out stay valid.
    std::deque<std::string> uris;
};

// Sequence buffers for the event ports, aligned as atoms must be.
struct AtomBuffer
{
    // Counted in 64-bit words, so a size that is not a multiple of 8 is rounded down. The 1 << 16
    // bytes asked for in Impl make 8192 words and a capacity() of 65536.
    explicit AtomBuffer(size_t bytes) : words(bytes / 8) {}
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
    uint32_t capacity() const { return static_cast<uint32_t>(words.size() * 8); }
    std::vector<uint64_t> words;
};

} // namespace

struct Host::Impl
{
    // Empty while the host is usable. Only the constructor sets it, and activation is the
    // constructor's last step, so an empty text also tells the destructor that an existing
    // instance was activated.
    std::string failure;
    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::string uri;

    int32_t blockSize = 0;
    int32_t minBlockSize = 1;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, nullptr};
    LV2_Feature unmapFeature{LV2_URID__unmap, nullptr};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> features;

    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    AtomBuffer eventsIn{1 << 16};
    AtomBuffer eventsOut{1 << 16};
    std::vector<uint32_t> outputPorts; // event output port indices

    // Grows with each run() until clearParameterMessages() empties it.
    std::vector<ParameterMessage> messages;

    // The UI.
    void* uiLibrary = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    LV2UI_Handle uiHandle = nullptr;
    const LV2UI_Idle_Interface* uiIdle = nullptr;
    LV2UI_Widget uiWidget = nullptr;
    int width = 0;
    int height = 0;
    // The UI calls this to announce its size; width and height stay 0 until it does.
    LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int w, int ht)
                        {
                            auto* self = static_cast<Impl*>(h);
                            self->width = w;
                            self->height = ht;
                            return 0;
                        }};

    LV2_URID urid(const char* u) { return urids.map(u); }

    // Keeps each patch:Set object in the output sequence that names its property by URID and
    // carries a float value, and skips other events. It has to follow lilv_instance_run directly,
    // because the next run() resets the buffer's header.
    void collectMessages()
    {
        const LV2_URID object = urid(LV2_ATOM__Object);
        const LV2_URID set = urid(LV2_PATCH__Set);
        const LV2_URID property = urid(LV2_PATCH__property);
        const LV2_URID value = urid(LV2_PATCH__value);
        const LV2_URID floatType = urid(LV2_ATOM__Float);
        const LV2_URID uridType = urid(LV2_ATOM__URID);
        LV2_Atom_Sequence* seq = eventsOut.sequence();
        // A plug-in that wrote nothing left the chunk the host put there.
        if (seq->atom.type != urid(LV2_ATOM__Sequence))
            return;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
        {
            if (ev->body.type != object)
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (obj->body.otype != set)
                continue;
            const LV2_Atom* p = nullptr;
            const LV2_Atom* v = nullptr;
            // Leaves p or v null when the object lacks that property, hence the null tests before
            // the types are read. The final 0 ends the list of keys.
            lv2_atom_object_get(obj, property, &p, value, &v, 0);
            if (p == nullptr || v == nullptr || p->type != uridType || v->type != floatType)
                continue;
            // A property URID the map does not know is still recorded, with an empty name.
            const char* name = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(p)->body);
            messages.push_back(
                {name != nullptr ? name : "", reinterpret_cast<const LV2_Atom_Float*>(v)->body});
        }
    }
};

// Each early return leaves a failure text behind, and whatever was created up to that point is
// left for the destructor to free.
Host::Host(const std::string& bundlePath, double sampleRate, int32_t maxBlockSize)
    : impl(std::make_unique<Impl>())
{
    Impl& h = *impl;
    h.blockSize = maxBlockSize;
    h.rate = static_cast<float>(sampleRate);
    h.world = lilv_world_new();
    std::string dir = bundlePath;
    // lilv expects a bundle's URI to end in a slash: "/tmp/a.lv2" becomes "/tmp/a.lv2/".
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    LilvNode* bundle = lilv_new_file_uri(h.world, nullptr, dir.c_str());
    lilv_world_load_bundle(h.world, bundle);
    lilv_node_free(bundle);

    // Only this bundle is loaded, so its plug-in is the only one the world knows.
    const LilvPlugins* plugins = lilv_world_get_all_plugins(h.world);
    if (lilv_plugins_size(plugins) != 1)
    {
        h.failure = "not one plug-in in the bundle " + dir;
        return;
    }
    h.plugin = lilv_plugins_get(plugins, lilv_plugins_begin(plugins));
    h.uri = lilv_node_as_uri(lilv_plugin_get_uri(h.plugin));

    h.mapFeature.data = &h.urids.mapFeature;
    h.unmapFeature.data = &h.urids.unmapFeature;
    const LV2_URID intType = h.urid(LV2_ATOM__Int);
    const LV2_URID floatType = h.urid(LV2_ATOM__Float);
    // The options point at fields of the Impl instead of holding values, so blockSize and rate
    // must be set before the plug-in is instantiated. The entry of zeros ends the list, as the
    // null pointer ends the feature list below.
    h.options = {
        {LV2_OPTIONS_INSTANCE, 0, h.urid(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
         &h.blockSize},
        {LV2_OPTIONS_INSTANCE, 0, h.urid(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
         &h.minBlockSize},
        {LV2_OPTIONS_INSTANCE, 0, h.urid(LV2_PARAMETERS__sampleRate), sizeof(float), floatType,
         &h.rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    h.optionsFeature.data = h.options.data();
    h.features = {&h.mapFeature, &h.unmapFeature, &h.optionsFeature, &h.boundedFeature, nullptr};

    h.instance = lilv_plugin_instantiate(h.plugin, sampleRate, h.features.data());
    if (h.instance == nullptr)
    {
        h.failure = "lilv_plugin_instantiate failed for " + h.uri;
        return;
    }

    // Every port connected: audio outputs to buffers, event ports to sequences, controls to
    // their defaults.
    const uint32_t ports = lilv_plugin_get_num_ports(h.plugin);
    LilvNode* audioClass = lilv_new_uri(h.world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri(h.world, LV2_ATOM__AtomPort);
    LilvNode* controlClass = lilv_new_uri(h.world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri(h.world, LV2_CORE__InputPort);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(h.plugin, nullptr, nullptr, defaults.data());
    h.controls.assign(ports, 0.0f);
    h.audio.reserve(ports);
    bool eventInput = false;
    for (uint32_t p = 0; p < ports; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, p);
        const bool input = lilv_port_is_a(h.plugin, port, inputClass);
        if (lilv_port_is_a(h.plugin, port, audioClass))
        {
            // Inputs and outputs alike get a buffer of maxBlockSize samples. The plug-in keeps the
            // address, so these vectors must not be resized later; the same holds for controls.
            h.audio.emplace_back(static_cast<size_t>(maxBlockSize));
            lilv_instance_connect_port(h.instance, p, h.audio.back().data());
        }
        else if (lilv_port_is_a(h.plugin, port, atomClass))
        {
            lilv_instance_connect_port(h.instance, p,
                                       input ? h.eventsIn.sequence() : h.eventsOut.sequence());
            if (input)
                eventInput = true;
            else
                h.outputPorts.push_back(p);
        }
        else if (lilv_port_is_a(h.plugin, port, controlClass))
        {
            // lilv reports NaN for a port that declares no default; such a control starts at 0.
            h.controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port(h.instance, p, &h.controls[p]);
        }
    }
    lilv_node_free(audioClass);
    lilv_node_free(atomClass);
    lilv_node_free(controlClass);
    lilv_node_free(inputClass);
    // A second event output would have been connected to the same eventsOut buffer as the first,
    // so exactly one is accepted. On this path an instance exists but is not activated.
    if (h.audio.empty() || !eventInput || h.outputPorts.size() != 1)
    {
        h.failure = "expected audio outputs, an event input and one event output";
        return;
    }
    lilv_instance_activate(h.instance);
}

// The order matters: the UI holds the plug-in's handle through instance access, so it goes first,
// and the instance is freed before the world its plug-in data came from. Deactivation is only for
// an instance that was activated.
Host::~Host()
{
    closeUi();
    if (impl->instance != nullptr)
    {
        if (impl->failure.empty())
            lilv_instance_deactivate(impl->instance);
        lilv_instance_free(impl->instance);
    }
    if (impl->world != nullptr)
        lilv_world_free(impl->world);
}

const std::string& Host::error() const
{
    return impl->failure;
}

std::string Host::pluginUri() const
{
    return impl->uri;
}

// Processes one block of n samples. n must not exceed the maxBlockSize given to the constructor,
// since the audio buffers hold no more and nothing here checks it.
void Host::run(int32_t n)
{
    Impl& h = *impl;
    if (h.instance == nullptr || !h.failure.empty())
        return;
    LV2_Atom_Sequence* in = h.eventsIn.sequence();
    in->atom.type = h.urid(LV2_ATOM__Sequence);
    // A size that covers the sequence's body header alone means there are no events in it.
    in->atom.size = sizeof(LV2_Atom_Sequence_Body);
    in->body.unit = 0;
    in->body.pad = 0;
    // An output sequence starts as a chunk of the space the plug-in may fill.
    LV2_Atom_Sequence* out = h.eventsOut.sequence();
    // Set again for each block, because the plug-in replaces type and size with those of its own
    // sequence. The atom's header is not part of the size: 65536 - 8 = 65528 bytes.
    out->atom.type = h.urid(LV2_ATOM__Chunk);
    out->atom.size = h.eventsOut.capacity() - static_cast<uint32_t>(sizeof(LV2_Atom));
    lilv_instance_run(h.instance, static_cast<uint32_t>(n));
    h.collectMessages();
}

const std::vector<Host::ParameterMessage>& Host::parameterMessages() const
{
    return impl->messages;
}

void Host::clearParameterMessages()
{
    impl->messages.clear();
}

// Asks the plug-in to save and returns the decoded text of the one string it stores. An empty
// result stands for any failure: no instance, no state interface, an error from save, a number of
// strings other than one, or text that does not decode.
std::string Host::saveState()
{
    Impl& h = *impl;
    if (h.instance == nullptr)
        return {};
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(h.instance, LV2_STATE__interface));
    if (state == nullptr || state->save == nullptr)
        return {};
    struct Saved
    {
        LV2_URID stringType;
        std::string text;
        int strings = 0;
    } saved{h.urid(LV2_ATOM__String), {}, 0};
    // Captures nothing, so that it converts to the plain C function pointer LV2 wants; its results
    // travel through the handle. The text is copied because the plug-in's value need not outlive
    // the call.
    const LV2_State_Store_Function store = [](LV2_State_Handle handle, uint32_t, const void* value,
                                              size_t size, uint32_t type, uint32_t)
    {
        auto* s = static_cast<Saved*>(handle);
        if (type != s->stringType)
            return LV2_STATE_ERR_BAD_TYPE;
        // An atom string's size counts its terminating zero.
        s->text.assign(static_cast<const char*>(value), size > 0 ? size - 1 : 0);
        ++s->strings;
        return LV2_STATE_SUCCESS;
    };
    const LV2_Feature* none[] = {&h.mapFeature, nullptr};
    if (state->save(lilv_instance_get_handle(h.instance), store, &saved,
                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none) != LV2_STATE_SUCCESS ||
        saved.strings != 1)
        return {};
    return decodeMemoryBlockText(saved.text);
}

// Saves first, only to learn the key the plug-in stores its state under, then restores with the
// new text offered under that key. The save's values and result are ignored; if nothing was
// stored, the key stays 0 and the method returns false without calling restore.
bool Host::restoreState(const std::string& stateText)
{
    Impl& h = *impl;
    if (h.instance == nullptr)
        return false;
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(h.instance, LV2_STATE__interface));
    if (state == nullptr || state->restore == nullptr)
        return false;
    // What the plug-in saved: one string property, under the key it used.
    struct Saved
    {
        LV2_URID stringType;
        LV2_URID key = 0;
        std::string text;
    } saved{h.urid(LV2_ATOM__String), 0, {}};
    const LV2_State_Store_Function store =
        [](LV2_State_Handle handle, uint32_t key, const void*, size_t, uint32_t, uint32_t)
    {
        static_cast<Saved*>(handle)->key = key;
        return LV2_STATE_SUCCESS;
    };
    const LV2_Feature* none[] = {&h.mapFeature, nullptr};
    LV2_Handle plugin = lilv_instance_get_handle(h.instance);
    state->save(plugin, store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
    saved.text = encodeMemoryBlockText(stateText);
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle handle, uint32_t key,
                                                    size_t* size, uint32_t* type,
                                                    uint32_t* flags) -> const void*
    {
        auto* s = static_cast<Saved*>(handle);
        // For any other key the plug-in is told there is no value. The size handed back for the
        // right one counts the terminating zero, matching what saveState strips.
        if (key != s->key)
            return nullptr;
        *size = s->text.size() + 1;
        *type = s->stringType;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into `saved`, which lives until restore has returned.
        return s->text.c_str();
    };
    return saved.key != 0 && state->restore(plugin, retrieve, &saved, 0, none) == LV2_STATE_SUCCESS;
}

// Returns "" on success, else the reason. A failure after dlopen leaves the library, and perhaps a
// UI handle, in the Impl for closeUi() to release. Call closeUi() before opening again, since both
// fields are overwritten.
std::string Host::openUi(unsigned long parentWindow)
{
    Impl& h = *impl;
    if (h.instance == nullptr || !h.failure.empty())
        return "no plug-in instance";
    LilvUIs* uis = lilv_plugin_get_uis(h.plugin);
    LilvNode* x11 = lilv_new_uri(h.world, LV2_UI__X11UI);
    const LilvUI* ui = nullptr;
    // There is no early exit, so with several X11 UIs the last one is used.
    LILV_FOREACH(uis, i, uis)
    {
        if (lilv_ui_is_a(lilv_uis_get(uis, i), x11))
            ui = lilv_uis_get(uis, i);
    }
    lilv_node_free(x11);
    if (ui == nullptr)
    {
        lilv_uis_free(uis);
        return "the plug-in has no X11 UI";
    }
    // The URI and both paths are copied into strings here, because the nodes they come from belong
    // to `uis`, which is freed before the library is opened.
    const std::string uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
    const std::string binaryPath = binary != nullptr ? binary : "";
    const std::string bundlePath = bundle != nullptr ? bundle : "";
    lilv_free(binary);
    lilv_free(bundle);
    lilv_uis_free(uis);

    h.uiLibrary = ::dlopen(binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h.uiLibrary == nullptr)
        return "dlopen " + binaryPath + ": " + ::dlerror();
    using DescriptorFunction = const LV2UI_Descriptor* (*)(uint32_t);
    auto descriptorOf =
        reinterpret_cast<DescriptorFunction>(::dlsym(h.uiLibrary, "lv2ui_descriptor"));
    if (descriptorOf == nullptr)
        return binaryPath + " has no lv2ui_descriptor";
    // A library may offer several UIs; the function is asked for index 0, 1, 2 and so on until it
    // returns null, and the descriptor whose URI matches the one from the bundle is taken.
    for (uint32_t i = 0; const LV2UI_Descriptor* d = descriptorOf(i); ++i)
        if (uiUri == d->URI)
            h.uiDescriptor = d;
    if (h.uiDescriptor == nullptr)
        return "no UI descriptor " + uiUri;

    const LV2_Feature parent{LV2_UI__parent,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(parentWindow))};
    const LV2_Feature instanceAccess{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(h.instance)};
    const LV2_Feature idle{LV2_UI__idleInterface, nullptr};
    const LV2_Feature resize{LV2_UI__resize, &h.resize};
    const LV2_Feature* uiFeatures[] = {&parent,       &instanceAccess, &idle,  &resize,
                                       &h.mapFeature, &h.unmapFeature, nullptr};
    // The UI talks to the plug-in through instance access; what it writes to the ports is
    // not needed here.
    const LV2UI_Write_Function write = [](LV2UI_Controller, uint32_t, uint32_t, uint32_t,
                                          const void*) {};
    h.uiHandle = h.uiDescriptor->instantiate(h.uiDescriptor, h.uri.c_str(), bundlePath.c_str(),
                                             write, &h, &h.uiWidget, uiFeatures);
    if (h.uiHandle == nullptr)
        return "the UI's instantiate failed";
    // extension_data is optional in a descriptor. Without an idle interface the UI could not be
    // driven by idleUi(), so that counts as a failure even though the UI now exists.
    if (h.uiDescriptor->extension_data != nullptr)
        h.uiIdle = static_cast<const LV2UI_Idle_Interface*>(
            h.uiDescriptor->extension_data(LV2_UI__idleInterface));
    if (h.uiIdle == nullptr)
        return "the UI has no idle interface";
    return {};
}

// Does nothing before a UI is open or after it is closed, so a polling loop may call it at any
// time.
void Host::idleUi()
{
    if (impl->uiHandle != nullptr && impl->uiIdle != nullptr)
        impl->uiIdle->idle(impl->uiHandle);
}

// cleanup is code inside the UI library, so it has to run before dlclose. Clearing the pointers
// makes a second call do nothing, which the destructor needs after a test has closed the UI
// itself.
void Host::closeUi()
{
    Impl& h = *impl;
    if (h.uiHandle != nullptr)
        h.uiDescriptor->cleanup(h.uiHandle);
    h.uiHandle = nullptr;
    h.uiIdle = nullptr;
    // The UI binary is the plug-in's own, which stays loaded while the plug-in lives.
    if (h.uiLibrary != nullptr)
        ::dlclose(h.uiLibrary);
    h.uiLibrary = nullptr;
}

int Host::uiWidth() const
{
    return impl->width;
}

int Host::uiHeight() const
{
    return impl->height;
}

namespace
{
// A character's position is its six-bit value: '.' is 0, 'A' is 1, 'a' is 27, '0' is 53 and '+' is
// 63.
const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
}

// Writes the byte count, a dot, then one character per six bits, lowest bits first. "A" is 0x41:
// its low six bits give 1, its top two bits give 1 again, so the text is "1.AA". Empty input gives
// "0.".
std::string encodeMemoryBlockText(const std::string& bytes)
{
    std::string text = std::to_string(bytes.size());
    text += '.';
    const size_t bits = bytes.size() * 8;
    for (size_t bit = 0; bit < bits; bit += 6)
    {
        unsigned value = 0;
        // The last group may run past the data; the missing bits stay 0. Eight bytes are 64 bits,
        // so they take 11 characters, the last holding only four real bits.
        for (unsigned b = 0; b < 6 && bit + b < bits; ++b)
            value |= (static_cast<unsigned char>(bytes[(bit + b) / 8]) >> ((bit + b) % 8) & 1u)
                     << b;
        text += alphabet[value];
    }
    return text;
}

// The reverse of encodeMemoryBlockText: "1.AA" sets bits 0 and 6 of a single byte and gives "A".
// Malformed text yields an empty string, which is also the result for a valid "0.", so a caller
// cannot tell the two apart.
std::string decodeMemoryBlockText(const std::string& text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    size_t size = 0;
    for (size_t i = 0; i < dot; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return {};
        size = size * 10 + static_cast<size_t>(text[i] - '0');
    }
    std::string bytes(size, '\0');
    // Six bits per character, the lowest bit first, filling each byte from its lowest bit.
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        // strchr also finds the alphabet's terminating zero, so a zero byte in the text has to be
        // refused separately.
        const char* at = std::strchr(alphabet, text[i]);
        if (at == nullptr || text[i] == '\0')
            return {};
        const unsigned value = static_cast<unsigned>(at - alphabet);
        // Bits beyond the announced size are dropped, which covers the padding in the last
        // character: in "1.AA" bits 8 to 11 have no byte to go to.
        for (unsigned b = 0; b < 6; ++b, ++bit)
            if ((value >> b & 1u) != 0 && bit / 8 < size)
                bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (1 << (bit % 8)));
    }
    // Too few characters for the announced size count as malformed: "1.A" supplies 6 bits, and 6 /
    // 8 = 0 is below 1, whereas "1.AA" supplies 12 and passes.
    return bit / 8 >= size ? bytes : std::string();
}

} // namespace lv2host
