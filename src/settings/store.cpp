#include "settings/store.hpp"

#include "settings/files.hpp"
#include "util/log.hpp"

namespace settings {
namespace {

const nlohmann::json& blocks_of(const PersistentSettings& doc) {
    static const nlohmann::json kNone = nlohmann::json::object();
    return doc.scenes.is_object() ? doc.scenes : kNone;
}

const nlohmann::json* block_in(const nlohmann::json& blocks, const std::string& id) {
    if (!blocks.is_object()) return nullptr;
    const auto it = blocks.find(id);
    return it == blocks.end() ? nullptr : &*it;
}

// The later of two reports: a finished save outranks an older one's, and anything outranks none.
util::Result<bool> later(util::Result<bool> earlier, util::Result<bool> newer) {
    return (!newer || *newer) ? newer : earlier;
}

util::Error unfinished() {
    return util::Error("the settings writer did not finish within " + std::to_string(kWriterWaitBound.count()) + " s");
}

// The reset's file work, on the writer: the default document over the file, then the companions go.
util::Result<void> reset_file(const std::filesystem::path& path, const std::string& text) {
    // A file written by a newer build is refused here as a save refuses it.
    if (const auto newer = newer_generation(path)) {
        return std::unexpected(newer->error().context("settings `" + path.string() +
                                                      "` were written by a newer Auralith and are kept as they are"));
    }
    if (auto r = write_atomic(path, text); !r) return r;
    for (const auto& companion : {backup_path(path), corrupt_path(path)}) {
        // A generation written by a newer build is not this build's to remove.
        if (newer_generation(companion)) continue;
        if (auto r = files::remove_file(companion); !r) {
            util::log::get("auralith::settings")
                ->warn("Could not remove superseded settings generation: {}",
                       std::move(r.error()).context("remove `" + companion.string() + "`").full());
        }
    }
    return {};
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path path, PersistentSettings last_saved, WriterMode writer)
    : path_(std::move(path)), last_saved_(std::move(last_saved)), writer_(std::make_unique<SaveWriter>(writer)) {
    if (!last_saved_.scenes.is_object()) last_saved_.scenes = nlohmann::json::object();
    for (const auto& [id, block] : last_saved_.scenes.items()) {
        // A block that cannot be written gets no text; a save that keeps it fails as before.
        if (auto text = scene_block_text(block)) saved_texts_[id] = std::make_shared<const std::string>(std::move(*text));
    }
}

const nlohmann::json* SettingsStore::latest_block(const std::string& id) const {
    if (in_flight_) {
        if (const nlohmann::json* block = block_in(in_flight_->doc.scenes, id)) return block;
    }
    return block_in(last_saved_.scenes, id);
}

bool SettingsStore::matches_latest(const PersistentSettings& doc) const {
    const PersistentSettings& latest_doc = latest();
    if (doc.format_version != latest_doc.format_version || !(doc.global == latest_doc.global) ||
        doc.active_scene != latest_doc.active_scene) {
        return false;
    }
    for (const auto& [id, block] : blocks_of(doc).items()) {
        const nlohmann::json* saved = latest_block(id);
        if (!saved || !(*saved == block)) return false;
    }
    return true;
}

void SettingsStore::submit(PersistentSettings doc, std::optional<Clock::time_point> began) {
    if (!doc.scenes.is_object()) doc.scenes = nlohmann::json::object();
    // The writer gets texts only: the blocks kept unchanged share the texts made before, so the
    // main thread formats just the blocks that changed.
    SceneTexts texts = in_flight_ ? in_flight_->texts : saved_texts_;
    if (in_flight_) doc.retain_scenes_missing_from(in_flight_->doc);
    util::Result<void> formatted;
    for (const auto& [id, block] : doc.scenes.items()) {
        const nlohmann::json* previous = latest_block(id);
        if (previous && *previous == block && texts.contains(id)) continue;
        auto text = scene_block_text(block);
        if (!text) {
            formatted = std::unexpected(std::move(text.error()));
            break;
        }
        texts[id] = std::make_shared<const std::string>(std::move(*text));
    }
    for (const auto& [id, block] : last_saved_.scenes.items()) {
        if (!formatted || texts.contains(id)) continue;
        // Only a block that could not be written lacks its text; the save fails on it again.
        auto text = scene_block_text(block);
        if (!text) formatted = std::unexpected(std::move(text.error()));
        else texts[id] = std::make_shared<const std::string>(std::move(*text));
    }

    SaveWriter::Job job;
    if (!formatted) {
        job = [path = path_, error = std::move(formatted.error())]() mutable {
            return save_text_to_path(path, std::unexpected(std::move(error)));
        };
    } else {
        const PersistentSettings head{doc.format_version, doc.global, doc.active_scene, nlohmann::json::object()};
        job = [path = path_, head, texts]() { return save_text_to_path(path, pretty_text_with(head, texts)); };
    }
    const uint64_t ticket = writer_->submit(std::move(job));
    in_flight_ = InFlight{ticket, std::move(doc), std::move(texts), began};
}

util::Result<bool> SettingsStore::collect() {
    if (!in_flight_) return false;
    auto outcome = writer_->take_outcome();
    // An older save's outcome is superseded by the one still in flight.
    if (!outcome || outcome->ticket != in_flight_->ticket) return false;
    InFlight done = std::move(*in_flight_);
    in_flight_.reset();
    if (!outcome->result) {
        // The document waits for its retry unless a newer one already waits.
        if (done.began && !pending_) pending_ = PendingSave{std::move(done.doc), *done.began + kRetryDelay - kQuietPeriod};
        return std::unexpected(std::move(outcome->result.error()));
    }
    last_saved_.format_version = done.doc.format_version;
    last_saved_.global = done.doc.global;
    last_saved_.active_scene = done.doc.active_scene;
    for (auto it = done.doc.scenes.begin(); it != done.doc.scenes.end(); ++it) {
        last_saved_.scenes[it.key()] = std::move(it.value());
    }
    saved_texts_ = std::move(done.texts);
    return true;
}

util::Result<bool> SettingsStore::update(PersistentSettings doc, Clock::time_point now) {
    util::Result<bool> reported = collect();
    if (matches_latest(doc)) {
        pending_.reset();
        return reported;
    }
    if (!pending_ || !(pending_->settings == doc)) pending_ = PendingSave{std::move(doc), now};
    const auto quiet = now > pending_->since ? now - pending_->since : Clock::duration::zero();
    if (quiet < kQuietPeriod) return reported;

    PersistentSettings due = std::move(pending_->settings);
    pending_.reset();
    submit(std::move(due), now);
    return later(std::move(reported), collect());
}

util::Result<bool> SettingsStore::flush(PersistentSettings doc) {
    util::Result<bool> reported = collect();
    if (matches_latest(doc)) pending_.reset();
    else submit(std::move(doc), std::nullopt);
    if (!in_flight_) return reported;
    if (!writer_->wait_idle(kWriterWaitBound)) return std::unexpected(unfinished());
    util::Result<bool> last = collect();
    if (last && *last) pending_.reset();
    return later(std::move(reported), std::move(last));
}

util::Result<void> SettingsStore::clear() {
    last_saved_ = PersistentSettings{};
    saved_texts_.clear();
    pending_.reset();
    in_flight_.reset();  // a save the writer still has is superseded; the reset runs after it
    auto text = to_pretty_text(last_saved_);
    if (!text) return std::unexpected(std::move(text.error()).context("serialize settings"));
    text->push_back('\n');
    const uint64_t ticket =
        writer_->submit([path = path_, text = std::move(*text)] { return reset_file(path, text); });
    if (!writer_->wait_idle(kWriterWaitBound)) return std::unexpected(unfinished());
    auto outcome = writer_->take_outcome();
    if (!outcome || outcome->ticket != ticket) return {};
    return std::move(outcome->result);
}

bool SettingsStore::wait_for_writer(std::chrono::milliseconds bound) const { return writer_->wait_idle(bound); }

}  // namespace settings
