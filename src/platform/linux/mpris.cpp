/*
 * Publishes the player on D-Bus under the MPRIS interfaces, so desktop media controls can show the
 * track and send commands. The setters update the shared state in Impl first and then emit a
 * change signal, whose values come from the same lookup that answers property reads, so the two
 * agree. Commands travel the other way, as short words passed to the action callback. The position
 * is not ticked: it is worked out from the last report and the monotonic clock when asked for.
 * Objects are exported before the bus name is requested, with a per-process name as the fallback.
 */
#include "platform/linux/mpris.h"

#include <unistd.h>

#include <cmath>

namespace zvk::platform {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// Reported positions within this of where the clock put them are no jump.
constexpr gint64 kSeekedThreshold = G_USEC_PER_SEC;

// The order of the two interfaces matters: `create` registers them by index and takes the first
// for the root and the second for the player. A property added here also needs a branch in
// `Impl::property`, or reading it gives an error.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)xml";

// D-Bus strings must be valid UTF-8, and GVariant refuses others. Text that is already valid comes
// back unchanged; otherwise the invalid bytes are replaced by the U+FFFD character.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

const char* status_word(MediaPlaybackStatus status) {
  switch (status) {
    case MediaPlaybackStatus::Playing:
      return "Playing";
    case MediaPlaybackStatus::Paused:
      return "Paused";
    case MediaPlaybackStatus::Closed:
      return "Stopped";
  }
  // Reached only by a value outside the enumeration.
  return "Stopped";
}

}  // namespace

// The address of this object is handed to GDBus as user data for the exported objects and the name
// callback, so it must stay put while they are registered. It lives on the heap, and moving the
// unique_ptr that holds it does not move it.
struct MprisPlayer::Impl {
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint root_id = 0;
  guint player_id = 0;
  guint owner_id = 0;
  // Set once the plain name has been lost, so the fallback is tried a single time.
  bool fell_back = false;
  MprisOptions options;
  ActionSink on_action;
  std::string bus_name;

  // Decides whether metadata is filled in and whether the play, pause, next and previous flags are
  // true.
  bool has_track = false;
  std::string title;
  std::string artist;
  std::optional<std::string> art_url;
  // Goes up with each new track and is not reset when one is cleared, so a later track gets a
  // different id.
  unsigned track_number = 0;
  std::string status = "Stopped";
  // The position last reported, in microseconds, and when (monotonic): while playing, the
  // position moves on from there with the clock.
  gint64 position_base = 0;
  // Has meaning only together with `position_base`; `place` sets both.
  gint64 position_since = 0;

  // Also cleans up after a `create` that failed halfway, hence the check of each id and pointer.
  // The connection goes last, because unregistering the objects still uses it.
  ~Impl() {
    if (owner_id) g_bus_unown_name(owner_id);
    if (root_id) g_dbus_connection_unregister_object(connection, root_id);
    if (player_id) g_dbus_connection_unregister_object(connection, player_id);
    if (node) g_dbus_node_info_unref(node);
    if (connection) g_object_unref(connection);
  }

  // Without a track this is an empty dictionary, not null, so clients drop what they were showing.
  // The result is a floating reference that whoever receives it takes over.
  GVariant* metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (has_track) {
      std::string track_id = "/ru/t7wen/zvk/track/" + std::to_string(track_number);
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track_id.c_str()));
      g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
      const gchar* artists[] = {artist.c_str(), nullptr};
      g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
      if (art_url) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(art_url->c_str()));
    }
    return g_variant_builder_end(&builder);
  }

  // Null means an unknown property, which `on_get_property` turns into a D-Bus error.
  // `player_changed` packs the result unchecked, so the names it is given must be known here.
  GVariant* property(const gchar* interface, const gchar* name) const {
    const std::string_view key(name);
    if (g_strcmp0(interface, kRootInterface) == 0) {
      // With these answered false, clients have no reason to offer Raise or Quit; `method_call`
      // replies to both without acting.
      if (key == "CanQuit" || key == "CanRaise" || key == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (key == "Identity") return g_variant_new_string(options.identity.c_str());
      if (key == "DesktopEntry") return g_variant_new_string(options.desktop_entry.c_str());
      if (key == "SupportedUriSchemes" || key == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (key == "PlaybackStatus") return g_variant_new_string(status.c_str());
    if (key == "Metadata") return metadata();
    if (key == "Rate" || key == "Volume" || key == "MinimumRate" || key == "MaximumRate") {
      return g_variant_new_double(1.0);
    }
    if (key == "Position") return g_variant_new_int64(position());
    // With no track there is nothing to play, pause or step from.
    if (key == "CanGoNext" || key == "CanGoPrevious" || key == "CanPlay" || key == "CanPause") {
      return g_variant_new_boolean(has_track);
    }
    if (key == "CanControl") return g_variant_new_boolean(TRUE);
    if (key == "CanSeek") return g_variant_new_boolean(FALSE);
    return nullptr;
  }

  // In microseconds. With a base of 10 s placed 3 s ago this gives 13 s while playing and 10 s in
  // the other states.
  gint64 position() const {
    gint64 at = position_base;
    if (status == "Playing") at += g_get_monotonic_time() - position_since;
    return at;
  }

  void place(gint64 at) {
    position_base = at;
    position_since = g_get_monotonic_time();
  }

  // Reads the current fields, so the state must be updated before the call. With no destination
  // given the signal goes to every listener, and the null at the end stands for an empty list of
  // invalidated properties.
  void player_changed(std::initializer_list<const char*> names) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : names) g_variant_builder_add(&changed, "{sv}", name, property(kPlayerInterface, name));
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr),
                                  nullptr);
  }
  void player_changed(const char* name) { player_changed({name}); }

  // Metadata, with the flags that depend on whether there is a track.
  void track_changed(bool had_track) {
    if (had_track == has_track) {
      player_changed("Metadata");
    } else {
      player_changed({"Metadata", "CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"});
    }
  }

  // Runs for both interfaces. A method without a word is still answered, since a caller left
  // without a reply would wait until its timeout.
  void method_call(const gchar* interface, const gchar* method, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(interface, kPlayerInterface) == 0) {
      const std::string_view name(method);
      const char* word = nullptr;
      if (name == "Play")
        word = "play";
      else if (name == "Pause")
        word = "pause";
      else if (name == "PlayPause")
        word = "toggle";
      else if (name == "Next")
        word = "next";
      else if (name == "Previous")
        word = "prev";
      // Stop, seeking and opening addresses are not ours to do: they send nothing.
      if (word && on_action) on_action(word);
    }
    // None of the declared methods has an output argument, so an empty reply fits them all. It
    // also consumes the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Without queueing, a name held by another process is reported lost at once instead of being
  // waited for. `bus_name` is the name asked for, set before the bus has answered.
  void own(const std::string& name) {
    bus_name = name;
    owner_id = g_bus_own_name_on_connection(
        connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->name_lost(); }, this, nullptr);
  }

  // Another process holds the plain name: publish under an instance name.
  void name_lost() {
    // A closed connection is reported as a lost name too, and no other name could be had on it.
    if (fell_back || g_dbus_connection_is_closed(connection)) return;
    fell_back = true;
    // The old request is given up before `own` overwrites its id, which would otherwise be out of
    // reach of the destructor. With suffix "app" and process 4321 the new name ends in
    // "app.instance4321".
    g_bus_unown_name(owner_id);
    owner_id = 0;
    own("org.mpris.MediaPlayer2." + options.name_suffix + ".instance" + std::to_string(getpid()));
  }
};

namespace {

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<MprisPlayer::Impl*>(data)->method_call(interface, method, invocation);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                          GError** error, gpointer data) {
  GVariant* value = static_cast<MprisPlayer::Impl*>(data)->property(interface, name);
  // GDBus expects an error to be set whenever the getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

// There is no setter, as the interface description declares every property read-only.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

MprisPlayer::MprisPlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs that to delete it.
MprisPlayer::~MprisPlayer() = default;

std::string MprisPlayer::bus_name() const { return impl_->bus_name; }

Result<std::unique_ptr<MprisPlayer>> MprisPlayer::create(GDBusConnection* connection, MprisOptions options,
                                                         ActionSink on_action) {
  if (!connection) return make_error("no bus connection");
  auto impl = std::make_unique<Impl>();
  // Impl holds a reference of its own, so the caller may drop the one it passed in.
  impl->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  impl->options = std::move(options);
  impl->on_action = std::move(on_action);

  GError* error = nullptr;
  impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!impl->node) {
    std::string message = error ? error->message : "invalid interface description";
    g_clear_error(&error);
    return make_error(message);
  }
  for (int i = 0; i < 2; ++i) {
    GDBusInterfaceInfo* info = impl->node->interfaces[i];
    // The returned id is zero on failure. An early return then destroys `impl`, which unregisters
    // whatever the first round had exported.
    guint id = g_dbus_connection_register_object(connection, kObjectPath, info, &kVTable, impl.get(), nullptr, &error);
    if (!id) {
      std::string message = error ? error->message : "cannot export the player";
      g_clear_error(&error);
      return make_error(message);
    }
    (i == 0 ? impl->root_id : impl->player_id) = id;
  }
  // Comes after both exports, so a client that reacts to the name appearing finds the objects in
  // place.
  impl->own("org.mpris.MediaPlayer2." + impl->options.name_suffix);
  return std::unique_ptr<MprisPlayer>(new MprisPlayer(std::move(impl)));
}

Result<std::unique_ptr<MprisPlayer>> MprisPlayer::create_on_session_bus(MprisOptions options, ActionSink on_action) {
  // The application registered on the session bus before the environment
  // was emptied for child processes; this is that shared connection.
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return make_error(message);
  }
  auto player = create(connection, std::move(options), std::move(on_action));
  // `create` has taken its own reference if it got that far, so this one is released on success
  // and failure alike.
  g_object_unref(connection);
  return player;
}

Result<std::unique_ptr<MediaControls>> MprisFactory::create(std::function<void(std::string_view word)> on_action) {
  auto player = MprisPlayer::create_on_session_bus(options_, std::move(on_action));
  if (!player) return player.error();
  return std::unique_ptr<MediaControls>(std::move(player.value()));
}

bool MprisPlayer::set_display(const std::string& title, const std::string& artist,
                              const std::optional<std::string>& artwork) {
  Impl& p = *impl_;
  // Cleaned before the comparison, because the stored texts are the cleaned ones; raw invalid text
  // would look like a new track on each call.
  std::string new_title = valid_utf8(title);
  std::string new_artist = valid_utf8(artist);
  std::optional<std::string> new_art = artwork ? std::optional(valid_utf8(*artwork)) : std::nullopt;
  // The same track again changes nothing: its id and running position stay, and no signal goes
  // out.
  if (p.has_track && new_title == p.title && new_artist == p.artist && new_art == p.art_url) return true;
  bool had_track = p.has_track;
  p.has_track = true;
  p.title = std::move(new_title);
  p.artist = std::move(new_artist);
  p.art_url = std::move(new_art);
  // Any difference, even in the artwork alone, counts as a new track with a fresh id and a
  // position starting from zero.
  ++p.track_number;
  p.place(0);
  p.track_changed(had_track);
  return true;
}

bool MprisPlayer::set_status(MediaPlaybackStatus status) {
  Impl& p = *impl_;
  // Closed means no track at all: the controls must not name the last one (it may be
  // another listener's, after a sign-out).
  if (status == MediaPlaybackStatus::Closed && p.has_track) {
    p.has_track = false;
    p.title.clear();
    p.artist.clear();
    p.art_url.reset();
    p.place(0);
    // The fields are already empty here, so this signal carries empty metadata and false flags. It
    // goes out ahead of the status change below.
    p.track_changed(true);
  }
  const char* word = status_word(status);
  if (p.status == word) return true;
  // The position stands where the old status left it.
  p.place(p.position());
  // Changed only after the position was placed, since `position` reads the old status. Playing
  // from 10 s for 4 s and then pausing fixes the base at 14 s; with the order reversed it would
  // fall back to 10 s.
  p.status = word;
  p.player_changed("PlaybackStatus");
  return true;
}

void MprisPlayer::set_position(double seconds) {
  Impl& p = *impl_;
  // Reports without a track are dropped. NaN and infinity must not reach the conversion below,
  // which is undefined for them.
  if (!p.has_track || !std::isfinite(seconds) || seconds < 0) return;
  auto at = static_cast<gint64>(seconds * G_USEC_PER_SEC);
  // Taken before `place` overwrites the base. If 15 s is expected, a report of 15.4 s only
  // corrects the clock, while one of 42 s is 27 s off and emits Seeked with 42000000.
  gint64 expected = p.position();
  p.place(at);
  // A jump the clock does not explain (a seek, a stall) is told, as clients only read the
  // position now and then.
  if (std::llabs(at - expected) > kSeekedThreshold) {
    g_dbus_connection_emit_signal(p.connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", at), nullptr);
  }
}

}  // namespace zvk::platform
