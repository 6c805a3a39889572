#pragma once

// The board registry as the core sees it. Threads: any.
class BoardManager {
public:
    virtual ~BoardManager() = default;

    // Queues configuration writes describing the boards seen.
    virtual void PersistBoards() = 0;
};
