// The subscriber thread: CURVE set-up, connect, then file every message into the store until
// the session stops. Once it runs it is the only thread that touches the stream socket; filter
// changes reach it through the command channel, which also wakes it when the session stops.
#include <zmq.h>

#include "session/processor.h"
#include "session/stream_connection.h"
#include "trace/trace.h"

namespace corvo::session {
namespace {

// A wait for either socket ends this soon even when nothing comes.
constexpr std::chrono::milliseconds kReceiveTimeout{5000};
// Filed updates are announced to waiting hosts when the stream has nothing more queued, or
// after this many messages of a stream that never pauses: a waiting host is woken once per
// batch, which at high rates spares the filing thread a wake-up per message, and never later
// than this many messages after its update was filed.
constexpr unsigned kAnnounceAtMost = 64;

// Waits for input on either socket; a signal interrupting the wait is not an error.
void waitForInput(zmq::pollitem_t (&items)[2]) {
    items[0].revents = 0;
    items[1].revents = 0;
    try {
        zmq::poll(items, 2, kReceiveTimeout);
    } catch (const zmq::error_t& error) {
        if (error.num() != EINTR) {
            throw;
        }
    }
}

// One frame, waiting at most the socket's receive time-out; false when none came. A signal
// interrupting the wait only repeats it, so a message is never cut between its frames.
bool receiveFrame(zmq::socket_t& socket, zmq::message_t& frame) {
    while (true) {
        try {
            return socket.recv(frame).has_value();
        } catch (const zmq::error_t& error) {
            if (error.num() != EINTR) {
                throw;
            }
        }
    }
}

std::string_view textOf(const zmq::message_t& frame) {
    return {static_cast<const char*>(frame.data()), frame.size()};
}

// One frame if one is queued already; false at once otherwise.
bool receiveQueuedFrame(zmq::socket_t& socket, zmq::message_t& frame) {
    try {
        return socket.recv(frame, zmq::recv_flags::dontwait).has_value();
    } catch (const zmq::error_t& error) {
        if (error.num() != EINTR) {
            throw;
        }
        return false;
    }
}

// Reused across messages so a steady stream allocates nothing beyond new records.
struct FilingBuffers {
    zmq::message_t topic;
    zmq::message_t frame;
    std::string record;
    // Filed updates not yet announced, and messages filed since the first of them.
    bool announcementOwed = false;
    unsigned filedSinceOwed = 0;
};

void announceOwed(Processor& processor, FilingBuffers& buffers) {
    if (buffers.announcementOwed) {
        processor.store().announceFiled();
        buffers.announcementOwed = false;
        buffers.filedSinceOwed = 0;
    }
}

// Receives one message and files it; false when none came within the receive time-out. While
// an announcement is owed, a queued message is taken without waiting; the announcement is made
// before the thread would wait. While none is owed (always so while nobody takes updates),
// the receive waits at once.
bool fileNextMessage(Processor& processor, zmq::socket_t& socket, FilingBuffers& buffers) {
    bool const takenQueued = buffers.announcementOwed && buffers.filedSinceOwed < kAnnounceAtMost &&
                             receiveQueuedFrame(socket, buffers.topic);
    if (!takenQueued) {
        announceOwed(processor, buffers);
        if (!receiveFrame(socket, buffers.topic)) {
            return false;
        }
    }
    if (!buffers.topic.more()) {
        processor.store().noteDropped();  // a single frame carries no payload
        return true;
    }
    auto& frame = buffers.frame;
    // The frames of one message arrive together, so this never waits.
    if (!receiveFrame(socket, frame)) {
        return true;
    }
    processor.store().stampMessageArrival();
    std::string_view const topic = textOf(buffers.topic);
    if (processor.capture().active()) {
        processor.capture().record(capture::RecordKind::streamMessage, topic, textOf(frame));
    }
    if (topic.find("Top20") != std::string_view::npos) {
        processor.store().storeTop20(textOf(frame), topic.size() + frame.size());
    } else {
        auto& record = buffers.record;
        record.clear();
        record.push_back('"');
        record.append(topic);
        record.append("\":");
        record.append(textOf(frame));
        buffers.announcementOwed |= processor.store().fileRecord(topic, record);
    }
    if (buffers.announcementOwed) {
        ++buffers.filedSinceOwed;
    }
    // Frames after the payload are read and ignored.
    while (frame.more() && receiveFrame(socket, frame)) {
    }
    return true;
}

}  // namespace

void Processor::runSubscriber(StreamSocket stream) {
    trace::text("[Thread] ZMQ Subscriber started");
    try {
        stream.configure(kStreamFrameLimit);
        trace::text("Connecting to ", endpoint());
        stream.socket().connect(endpoint());
        trace::text("Connected to ", endpoint());
        running_ = true;
        // A stop made while this thread was starting cleared the flags already; honour it.
        if (!monitorRunning_) {
            running_ = false;
        }
        noteStartProgress();
        receiveLoop(stream);
        trace::text("Disconnecting from ", endpoint());
        stream.dropQueuedOnClose();
        stream.socket().set(zmq::sockopt::unsubscribe, "");
        stream.socket().disconnect(endpoint());
    } catch (const std::exception& error) {
        trace::text("[Thread] ZMQ Subscriber failed: ", error.what());
    }
    // However the stream ended, the session has: nobody may go on waiting for it.
    sessionStopped();
    stream.close();
    commands_.close();
    trace::text("Discoonnected from ", endpoint());
    trace::text("[Thread] ZMQ Subscriber stopped");
}

void Processor::receiveLoop(StreamSocket& stream) {
    // While the stream flows the subscriber waits in a plain receive on it: far fewer system
    // calls per wake-up than polling two sockets, which at high rates is most of this thread's
    // cost. Commands are looked at between messages; a quiet spell returns the thread to
    // polling both sockets.
    stream.receiveBriefly();
    zmq::socket_t& socket = stream.socket();
    zmq::pollitem_t items[2] = {{socket.handle(), 0, ZMQ_POLLIN, 0},
                                {commands_.wakeSocket().handle(), 0, ZMQ_POLLIN, 0}};
    FilingBuffers buffers;
    bool flowing = false;
    while (running_) {
        bool woken = false;
        if (!flowing) {
            waitForInput(items);
            woken = (items[1].revents & ZMQ_POLLIN) != 0;
            flowing = (items[0].revents & ZMQ_POLLIN) != 0;
        }
        if (flowing) {
            flowing = fileNextMessage(*this, socket, buffers);
        }
        if (woken || commands_.hasPending()) {
            commands_.runPending(socket);
        }
    }
}

}  // namespace corvo::session
