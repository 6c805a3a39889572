#pragma once

// The scheduling class of the steering path's threads (board reader, bus,
// calculation engine, board output): first-in-first-out real time at one fixed
// priority, so that busy normal threads cannot keep the 10 ms path off the
// CPU. Every other thread stays normal: the class is set with reset-on-fork,
// so a thread or process started from a steering thread begins normal.
//
// The service gives up root early in start-up; before that it raises its
// real-time priority limit to this priority, so that threads started after
// the drop may still take the class, and no higher. Where root may not raise
// that limit (a container without the resource capability), the thread that
// drops root keeps the one capability to set scheduling classes for exactly
// this: the steering threads it starts take their class with it, and every
// thread gives it up as it starts (the dropping thread once the last steering
// thread is started); a steering thread restarted later (the board reader
// after a network notice) then finds the class refused. Where the class
// cannot be had, one Error line for the process and the threads run normal.
//
// Production makes the real system calls; a test installs a fake with Set()
// (before the code under test runs) to refuse them.
class ThreadScheduling {
public:
    // Above every normal thread, below the kernel's interrupt threads (50).
    static constexpr int cSteeringPriority = 10;

    virtual ~ThreadScheduling() = default;

    // The calling thread to the real-time class at `priority`; 0, or -1 with errno.
    virtual int SetRealTime(int priority) = 0;
    // The process's real-time priority limit raised to at least `priority`
    // (only root may raise it above its hard limit); 0, or -1 with errno.
    virtual int AllowRealTime(int priority) = 0;

    static ThreadScheduling& Get();
    // nullptr restores the real calls; the fake must outlive its use. Also
    // re-arms the one Error line.
    static void Set(ThreadScheduling* scheduling);

    // Gives up the kept scheduling capability in the calling thread; nothing
    // while the effective user is root.
    virtual void ReleaseKeptCapability() = 0;

    // Before the privilege drop.
    static void KeepRealTimeAfterPrivilegeDrop();
    // Whether the privilege drop must keep the scheduling capability (the
    // limit could not be raised).
    static bool KeepCapabilityThroughDrop();
    // Right after setreuid with keep-capabilities set: only the scheduling
    // capability stays with the calling thread. Not through the seam: the
    // privilege drop's own seam calls it.
    static void KeepOnlySchedulingCapability();
    // On a steering thread, first thing: marks it as one (its event-log lines
    // go through the log's queue) and gives it the class. False, with the
    // process's one Error line, when refused; the thread then runs normal.
    static bool EnterSteeringClass();
    // Whether the calling thread entered the steering path (class granted or not).
    static bool IsSteeringThread();
    // A thread that is not on the steering path, as it starts.
    static void EnterNormalThread();
};
