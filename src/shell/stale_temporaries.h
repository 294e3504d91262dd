// The start-up sweep of what writes cut off by a crash or a kill left behind: the temporary files of
// every writer of the client, in every folder those writers use. Only the running instance sweeps.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace tv::shell {

struct WriterFolders {
  // Folders only the client writes in: every temporary name there is one of ours.
  std::vector<std::filesystem::path> own;
  // Files in folders shared with other programs: only their own temporaries are ours.
  std::vector<std::filesystem::path> shared_files;
};

// Where the client's writers put their files, as far as it can be determined now.
WriterFolders writer_folders();

// Removes the stale temporary files there; returns how many went.
std::size_t remove_stale_temporaries(const WriterFolders& folders);

}  // namespace tv::shell
