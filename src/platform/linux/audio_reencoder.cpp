/*
 * Encodes a sound file again as Ogg, Opus or Vorbis, through a GStreamer pipeline. A fixed chain
 * from "input" to "output" is built from text, and a uridecodebin is added beside it, whose sound
 * pads link_sound connects as they appear. The calling thread then waits on the bus for the end,
 * an error or the program's closing, and tears the pipeline down in each case.
 */
#include "platform/linux/audio_reencoder.h"

#include <gst/gst.h>

#include <mutex>
#include <string>

#include "base/runtime.h"

namespace zvk::platform {

namespace {

// Each decoded sound pad feeds the one input: a chained file's next link
// takes the place of the last, whose pad is gone or drained by then.
void link_sound(GstElement*, GstPad* pad, gpointer input) {
  // A pad may have no negotiated caps yet; the query then tells what it could carry.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  // Judged by the first structure's name, so pads with pictures or video stay unlinked.
  bool sound = caps && !gst_caps_is_empty(caps) &&
               g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
  if (caps) gst_caps_unref(caps);
  if (!sound) return;
  auto* sink = static_cast<GstPad*>(input);
  // A sink pad takes one peer at a time, so the old link must go before the new one is made. The
  // peer comes with a reference, released here.
  if (GstPad* old = gst_pad_get_peer(sink)) {
    gst_pad_unlink(old, sink);
    gst_object_unref(old);
  }
  gst_pad_link(pad, sink);
}

Result<void> reencode(const std::filesystem::path& in, const std::filesystem::path& out,
                      const downloads::ReencodeTarget& target) {
  static std::once_flag started;
  std::call_once(started, [] { gst_init(nullptr, nullptr); });
  // One segment for every link, so the encoder sees one stream of time.
  std::string encoder = target.codec == "opus" ? "opusenc bitrate=192000" : "vorbisenc quality=0.7";
  // The named elements are fetched again below to set the values known only at run time.
  std::string description =
      "identity name=input single-segment=true ! audioconvert ! audioresample ! capsfilter name=caps ! " + encoder +
      " ! oggmux ! filesink name=output";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::string message = error ? error->message : "no pipeline";
    g_clear_error(&error);
    return make_error("cannot encode: " + message);
  }
  GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
  if (!decoder) {
    gst_object_unref(pipeline);
    return make_error("cannot decode: no uridecodebin");
  }
  gchar* uri = gst_filename_to_uri(in.c_str(), nullptr);
  g_object_set(decoder, "uri", uri, nullptr);
  g_free(uri);
  // The bin takes over the new decoder's floating reference, so the decoder is not released
  // separately.
  gst_bin_add(GST_BIN(pipeline), decoder);
  GstElement* input = gst_bin_get_by_name(GST_BIN(pipeline), "input");
  GstPad* input_pad = gst_element_get_static_pad(input, "sink");
  // The decoder has no source pads until it has looked at the file, so it cannot be linked up
  // front.
  g_signal_connect(decoder, "pad-added", G_CALLBACK(link_sound), input_pad);
  GstElement* caps_filter = gst_bin_get_by_name(GST_BIN(pipeline), "caps");
  // Pins the encoder's input to the target rate and channels; audioconvert and audioresample
  // before the filter do the conversion.
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, target.sample_rate, "channels", G_TYPE_INT,
                                      target.channels, nullptr);
  g_object_set(caps_filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  GstElement* output = gst_bin_get_by_name(GST_BIN(pipeline), "output");
  g_object_set(output, "location", out.c_str(), nullptr);

  Result<void> result = make_error("cannot encode: the pipeline did not start");
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(pipeline);
    for (;;) {
      // A quit does not wait for a long file.
      if (rt::closing()) {
        result = make_error("cannot encode: the program is closing");
        break;
      }
      // Wakes every 250 ms without a message, so that closing is noticed soon.
      GstMessage* message =
          gst_bus_timed_pop_filtered(bus, 250 * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (!message) continue;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        result = {};
      } else {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        result = make_error(std::string("cannot encode: ") + (failure ? failure->message : "error"));
        g_clear_error(&failure);
      }
      gst_message_unref(message);
      break;
    }
    gst_object_unref(bus);
  }
  // Stops the streaming threads before input_pad, which link_sound uses, is released; a pipeline
  // must also be in NULL before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(output);
  gst_object_unref(caps_filter);
  gst_object_unref(input_pad);
  gst_object_unref(input);
  gst_object_unref(pipeline);
  return result;
}

}  // namespace

downloads::AudioReencoder make_audio_reencoder() { return reencode; }

}  // namespace zvk::platform
