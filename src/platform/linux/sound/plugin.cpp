// The program's audio sink, a GStreamer plug-in that the web process finds
// through GST_PLUGIN_PATH. Ranked above the desktop's own sinks, it is what
// the web view's automatic audio sink picks for every media element (plain,
// MSE and Web Audio alike): the listener's preamp, equaliser and loudness
// normaliser run inside it, on GStreamer's own clock, so seeks, track ends
// and the position played stay the media element's own. It then plays
// through the best sink of the desktop, found as the automatic sink would.
// GST_PLUGIN_DEFINE names the package the plug-in belongs to.
#define PACKAGE "zvk"
#include <gst/audio/audio.h>
#include <gst/audio/gstaudiofilter.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstring>

#include "platform/linux/sound/equaliser.h"
#include "platform/linux/sound/normaliser.h"
#include "platform/linux/sound/published.h"

namespace {

using zvk::sound::Equaliser;
using zvk::sound::Normaliser;

constexpr const char* kSinkName = "zvkaudiosink";
constexpr const char* kProcessName = "zvksound";

// ---- the processing element -------------------------------------------------

// The signal state of one stream: the settings it last took and its filters.
struct Processing {
  static constexpr std::uint64_t kNotSeen = ~std::uint64_t{0};

  Equaliser equaliser;
  Normaliser normaliser;
  // The publication last taken (0: none was made); no publication's number before the first look.
  std::uint64_t seen = kNotSeen;

  void configure(std::size_t channels, double rate) {
    equaliser.configure(channels, rate);
    normaliser.configure(channels, rate);
    seen = kNotSeen;
    follow();
  }

  // Takes the settings published since the last look.
  void follow() {
    const std::uint64_t version = zvk::sound::published_version();
    if (version == seen) return;
    seen = version;
    const zvk::sound::Settings settings = zvk::sound::published();
    equaliser.set(settings);
    normaliser.set_enabled(settings.normaliser);
  }

  // A jump in the stream: nothing of the old place is heard at the new one.
  void restart() {
    equaliser.reset();
    normaliser.reset(true);
  }
};

struct ZvkSoundProcess {
  GstAudioFilter parent;
  Processing* processing;
};

struct ZvkSoundProcessClass {
  GstAudioFilterClass parent_class;
};

G_DEFINE_TYPE(ZvkSoundProcess, zvk_sound_process, GST_TYPE_AUDIO_FILTER)

ZvkSoundProcess* as_process(gpointer object) { return reinterpret_cast<ZvkSoundProcess*>(object); }

void zvk_sound_process_init(ZvkSoundProcess* self) { self->processing = new Processing; }

void process_finalize(GObject* object) {
  delete as_process(object)->processing;
  G_OBJECT_CLASS(zvk_sound_process_parent_class)->finalize(object);
}

gboolean process_setup(GstAudioFilter* filter, const GstAudioInfo* info) {
  as_process(filter)->processing->configure(GST_AUDIO_INFO_CHANNELS(info), GST_AUDIO_INFO_RATE(info));
  return TRUE;
}

GstFlowReturn process_transform_ip(GstBaseTransform* transform, GstBuffer* buffer) {
  Processing& processing = *as_process(transform)->processing;
  const int channels = GST_AUDIO_INFO_CHANNELS(GST_AUDIO_FILTER_INFO(transform));
  if (channels <= 0) return GST_FLOW_NOT_NEGOTIATED;
  processing.follow();
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return GST_FLOW_ERROR;
  auto* samples = reinterpret_cast<float*>(map.data);
  const std::size_t frames = map.size / (sizeof(float) * static_cast<std::size_t>(channels));
  processing.equaliser.process(samples, frames);
  processing.normaliser.process(samples, frames);
  gst_buffer_unmap(buffer, &map);
  // The look-ahead carries sound into what came as a gap.
  GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
  return GST_FLOW_OK;
}

gboolean process_sink_event(GstBaseTransform* transform, GstEvent* event) {
  // Serialized events: the stream is not running meanwhile.
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    as_process(transform)->processing->restart();
  }
  return GST_BASE_TRANSFORM_CLASS(zvk_sound_process_parent_class)->sink_event(transform, event);
}

void zvk_sound_process_class_init(ZvkSoundProcessClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = process_finalize;
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "ZVK sound", "Filter/Effect/Audio",
                                        "The listener's preamp, ten-band equaliser and loudness normaliser", "ZVK");
  GstCaps* caps = gst_caps_from_string("audio/x-raw, format=(string)" GST_AUDIO_NE(
      F32) ", layout=(string)interleaved, rate=(int)[1, MAX], channels=(int)[1, MAX]");
  gst_audio_filter_class_add_pad_templates(GST_AUDIO_FILTER_CLASS(klass), caps);
  gst_caps_unref(caps);
  auto* transform_class = GST_BASE_TRANSFORM_CLASS(klass);
  transform_class->transform_ip = process_transform_ip;
  transform_class->sink_event = process_sink_event;
  GST_AUDIO_FILTER_CLASS(klass)->setup = process_setup;
}

// ---- the sink -----------------------------------------------------------------

struct ZvkAudioSink {
  GstBin parent;
  GstElement* convert_in;
  GstElement* process;
  GstElement* convert_out;
  // The desktop's sink, once the first start found one.
  GstElement* output;
  // What the web view asks of the desktop's stream (its media role), passed on.
  GstStructure* stream_properties;
};

struct ZvkAudioSinkClass {
  GstBinClass parent_class;
};

G_DEFINE_TYPE(ZvkAudioSink, zvk_audio_sink, GST_TYPE_BIN)

ZvkAudioSink* as_sink(gpointer object) { return reinterpret_cast<ZvkAudioSink*>(object); }

enum { PROP_0, PROP_STREAM_PROPERTIES };

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

void pass_stream_properties(ZvkAudioSink* self) {
  if (!self->output || !self->stream_properties) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(self->output), "stream-properties")) {
    g_object_set(self->output, "stream-properties", self->stream_properties, nullptr);
  }
}

// The desktop's best audio sink that starts, as the automatic audio sink
// chooses it (by rank, the first that reaches READY), leaving this one out.
GstElement* find_output() {
  GList* factories = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
  factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
  GstElement* found = nullptr;
  for (GList* it = factories; it && !found; it = it->next) {
    auto* factory = GST_ELEMENT_FACTORY(it->data);
    if (std::strcmp(GST_OBJECT_NAME(factory), kSinkName) == 0) continue;
    GstElement* candidate = gst_element_factory_create(factory, nullptr);
    if (!candidate) continue;
    gst_object_ref_sink(candidate);
    if (gst_element_set_state(candidate, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      found = candidate;
    } else {
      gst_element_set_state(candidate, GST_STATE_NULL);
      gst_object_unref(candidate);
    }
  }
  gst_plugin_feature_list_free(factories);
  return found;
}

bool open_output(ZvkAudioSink* self) {
  if (self->output) return true;
  if (!self->convert_in || !self->convert_out) return false;
  GstElement* output = find_output();
  if (!output) return false;
  gst_bin_add(GST_BIN(self), output);
  gst_object_unref(output);
  if (!gst_element_link(self->convert_out, output)) {
    gst_element_set_state(output, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(self), output);
    return false;
  }
  self->output = output;
  pass_stream_properties(self);
  return true;
}

GstStateChangeReturn sink_change_state(GstElement* element, GstStateChange transition) {
  // Failing here lets the automatic sink move on to the desktop's own, as with no sink of ours.
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !open_output(as_sink(element))) {
    return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(zvk_audio_sink_parent_class)->change_state(element, transition);
}

void sink_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = as_sink(object);
  if (id != PROP_STREAM_PROPERTIES) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  if (self->stream_properties) gst_structure_free(self->stream_properties);
  const GstStructure* given = gst_value_get_structure(value);
  self->stream_properties = given ? gst_structure_copy(given) : nullptr;
  pass_stream_properties(self);
}

void sink_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id != PROP_STREAM_PROPERTIES) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  gst_value_set_structure(value, as_sink(object)->stream_properties);
}

void sink_finalize(GObject* object) {
  auto* self = as_sink(object);
  if (self->stream_properties) gst_structure_free(self->stream_properties);
  G_OBJECT_CLASS(zvk_audio_sink_parent_class)->finalize(object);
}

void zvk_audio_sink_init(ZvkAudioSink* self) {
  self->convert_in = gst_element_factory_make("audioconvert", "convert-in");
  self->convert_out = gst_element_factory_make("audioconvert", "convert-out");
  self->process = GST_ELEMENT(g_object_new(zvk_sound_process_get_type(), "name", "sound", nullptr));
  GstPadTemplate* templ = gst_static_pad_template_get(&sink_template);
  GstPad* ghost = gst_ghost_pad_new_no_target_from_template("sink", templ);
  gst_object_unref(templ);
  gst_element_add_pad(GST_ELEMENT(self), ghost);
  if (!self->convert_in || !self->convert_out) {
    // Without the converters the first start fails, and the desktop's sink plays instead.
    if (self->convert_in) gst_object_unref(gst_object_ref_sink(self->convert_in));
    if (self->convert_out) gst_object_unref(gst_object_ref_sink(self->convert_out));
    gst_object_unref(gst_object_ref_sink(self->process));
    self->convert_in = self->convert_out = self->process = nullptr;
    return;
  }
  gst_bin_add_many(GST_BIN(self), self->convert_in, self->process, self->convert_out, nullptr);
  gst_element_link_many(self->convert_in, self->process, self->convert_out, nullptr);
  GstPad* target = gst_element_get_static_pad(self->convert_in, "sink");
  gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target);
  gst_object_unref(target);
}

void zvk_audio_sink_class_init(ZvkAudioSinkClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = sink_set_property;
  object_class->get_property = sink_get_property;
  object_class->finalize = sink_finalize;
  g_object_class_install_property(
      object_class, PROP_STREAM_PROPERTIES,
      g_param_spec_boxed("stream-properties", "Stream properties", "Passed on to the desktop's sink",
                         GST_TYPE_STRUCTURE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = sink_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_set_static_metadata(
      element_class, "ZVK audio sink", "Sink/Audio",
      "The listener's preamp, equaliser and loudness normaliser, then the desktop's audio sink", "ZVK");
}

gboolean plugin_init(GstPlugin* plugin) {
  // Above the desktop's own sinks (PulseAudio's is PRIMARY + 10).
  return gst_element_register(plugin, kSinkName, GST_RANK_PRIMARY + 20, zvk_audio_sink_get_type()) &&
         gst_element_register(plugin, kProcessName, GST_RANK_NONE, zvk_sound_process_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zvksound, "The listener's sound processing", plugin_init,
                  "2.0.0", "Proprietary", "ZVK", "ru.t7wen.zvk.desktop")
