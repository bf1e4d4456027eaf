#pragma once
// Process-wide recording and file-playback state that the graph's life cycle touches.

namespace moxana {

// A new CGraph clears the recording-active flag and the writer's started flag.
void ResetRecorderForNewGraph();
// Stops every recording in use and the writer.
void StopAllRecordings();
// StopGraph during file playback forgets the remembered file name.
void ForgetPlaybackFile();
// ReleaseGraph gives up the file source's control interface.
void ReleaseFileSource();

}  // namespace moxana
