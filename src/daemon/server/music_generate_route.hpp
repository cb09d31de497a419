#pragma once
// POST "/api/music/generate": runs one ACE-Step music task through the daemon and
// answers with its result once it has finished.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// Reads a MusicGenerateRequest (refusals are the extractor's) and, in this order:
//   400 "'input' must be a JSON object matching ACE-Step /release_task"   before anything
//       is read or loaded
//   400 the recipe's error text, or "/api/music/generate requires a recipe with backend =
//       'acestep'": the recipe is read only for this check ("recipe_path" outside the
//       recipe directories only for a client on the loopback interface)
//   500 the load procedure's message (ensure_model_loaded), or "ACE-Step backend
//       disappeared after load"
// then submits "input" to the back-end and polls the task (music_poll_loop.hpp; 502 and
// 504 answers), adds the download links to the task's result and answers 200 with a
// MusicTaskResponse {"task_id", "status": "succeeded", "result"}. The files it links are
// entered in the state's ReturnedAudioFiles, so that the audio route serves them. The
// model's last use is renewed after the load, after each unfinished poll and before the
// answer; no lock is held across a load, a request or a sleep. Nothing is unloaded on
// failure, and the back-end is never asked to cancel a task.
boost::asio::awaitable<net::Response> music_generate(SharedState shared, net::Request& request);

}  // namespace tesmari::daemon::server
