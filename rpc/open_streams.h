// The server streams that are open right now, so that the stop can end them.
//
// A graceful stop of a gRPC server waits for every call, and a server stream
// that waits for its client's next message (a reflection stream, a health
// Watch) would keep it waiting for ever. So every streaming service of the
// host adds each of its streams here while it is open, and the stop asks all
// of them to end before it shuts the server down. Unary calls take no part:
// the stop lets them run to their end.
#ifndef RPC_OPEN_STREAMS_H_
#define RPC_OPEN_STREAMS_H_

#include <mutex>
#include <set>

namespace rpc {

class OpenStreams {
 public:
  // One open stream, as a service sees it.
  class Stream {
   public:
    // Ends the stream soon, without waiting for the client: sends what the
    // service sends last, if anything, and finishes the call. Called at most
    // once per stream, with OpenStreams' lock held, so it must not call back
    // into OpenStreams; it may take the stream's own lock.
    virtual void EndForStop() = 0;

   protected:
    ~Stream() = default;
  };

  OpenStreams() = default;
  OpenStreams(const OpenStreams&) = delete;
  OpenStreams& operator=(const OpenStreams&) = delete;

  // Adds a newly opened stream. Returns false once the stop has begun: the
  // stream is then not added, and the caller must end it itself.
  [[nodiscard]] bool Add(Stream* stream);

  // Removes a stream that has ended; call before its memory goes. Blocks
  // while EndAll runs, so a stream is never freed under its EndForStop.
  void Remove(Stream* stream);

  // Ends every open stream and refuses those opened afterwards.
  void EndAll();

 private:
  std::mutex mu_;  // guards both below; taken before any stream's own lock
  std::set<Stream*> streams_;
  bool stopping_ = false;
};

}  // namespace rpc

#endif  // RPC_OPEN_STREAMS_H_
