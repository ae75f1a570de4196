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
    const auto it = blocks.find(id);
    return it == blocks.end() ? nullptr : &*it;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path path, PersistentSettings last_saved)
    : path_(std::move(path)), last_saved_(std::move(last_saved)) {
    if (!last_saved_.scenes.is_object()) last_saved_.scenes = nlohmann::json::object();
    for (const auto& [id, block] : last_saved_.scenes.items()) {
        // A block that cannot be written gets no text; a save that keeps it fails as before.
        if (auto text = scene_block_text(block)) saved_texts_[id] = std::make_shared<const std::string>(std::move(*text));
    }
}

bool SettingsStore::is_saved(const PersistentSettings& doc) const {
    if (doc.format_version != last_saved_.format_version || !(doc.global == last_saved_.global) ||
        doc.active_scene != last_saved_.active_scene) {
        return false;
    }
    for (const auto& [id, block] : blocks_of(doc).items()) {
        const nlohmann::json* saved = block_in(last_saved_.scenes, id);
        if (!saved || !(*saved == block)) return false;
    }
    return true;
}

util::Result<void> SettingsStore::write(const PersistentSettings& doc) {
    SceneTexts texts = saved_texts_;  // shares the texts
    for (const auto& [id, block] : blocks_of(doc).items()) {
        const nlohmann::json* saved = block_in(last_saved_.scenes, id);
        if (saved && *saved == block && texts.contains(id)) continue;
        auto text = scene_block_text(block);
        if (!text) return save_text_to_path(path_, std::unexpected(std::move(text.error())));
        texts[id] = std::make_shared<const std::string>(std::move(*text));
    }
    for (const auto& [id, block] : last_saved_.scenes.items()) {
        if (texts.contains(id)) continue;
        // Only a block that could not be written lacks its text; the save fails on it again.
        auto text = scene_block_text(block);
        if (!text) return save_text_to_path(path_, std::unexpected(std::move(text.error())));
        texts[id] = std::make_shared<const std::string>(std::move(*text));
    }
    if (auto r = save_text_to_path(path_, pretty_text_with(doc, texts)); !r) return r;
    last_saved_.format_version = doc.format_version;
    last_saved_.global = doc.global;
    last_saved_.active_scene = doc.active_scene;
    for (const auto& [id, block] : blocks_of(doc).items()) last_saved_.scenes[id] = block;
    saved_texts_ = std::move(texts);
    return {};
}

util::Result<bool> SettingsStore::update(PersistentSettings doc, Clock::time_point now) {
    if (is_saved(doc)) {
        pending_.reset();
        return false;
    }
    if (!pending_ || !(pending_->settings == doc)) pending_ = PendingSave{std::move(doc), now};
    const auto quiet = now > pending_->since ? now - pending_->since : Clock::duration::zero();
    if (quiet < kQuietPeriod) return false;

    if (auto r = write(pending_->settings); !r) {
        pending_->since = now + kRetryDelay - kQuietPeriod;
        return std::unexpected(std::move(r.error()));
    }
    pending_.reset();
    return true;
}

util::Result<bool> SettingsStore::flush(PersistentSettings doc) {
    if (is_saved(doc)) {
        pending_.reset();
        return false;
    }
    if (auto r = write(doc); !r) return std::unexpected(std::move(r.error()));
    pending_.reset();
    return true;
}

util::Result<void> SettingsStore::clear() {
    last_saved_ = PersistentSettings{};
    saved_texts_.clear();
    pending_.reset();
    auto text = to_pretty_text(last_saved_);
    if (!text) return std::unexpected(std::move(text.error()).context("serialize settings"));
    text->push_back('\n');
    // A file written by a newer build is refused here as a save refuses it.
    if (const auto newer = newer_generation(path_)) {
        return std::unexpected(newer->error().context("settings `" + path_.string() +
                                                      "` were written by a newer Auralith and are kept as they are"));
    }
    if (auto r = write_atomic(path_, *text); !r) return r;
    for (const auto& companion : {backup_path(path_), corrupt_path(path_)}) {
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

}  // namespace settings
