#pragma once

// How a component below the application object stops the service: the
// application clears its running flag and wakes its maintenance thread, which
// writes the queued configuration and ends; main then joins that thread and
// tears everything down. Only main joins.
class IServiceStop {
public:
    virtual ~IServiceStop() = default;
    // Asks the service to stop and returns at once. Any thread, any number of times.
    virtual void RequestStop() = 0;
    // Returns once the maintenance thread has ended, at once when it never
    // ran. Call it after RequestStop, holding no lock, never from the
    // maintenance thread itself.
    virtual void WaitUntilStopped() = 0;
};
