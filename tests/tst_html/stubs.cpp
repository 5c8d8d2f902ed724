int runUnsubscribeTests(int, char**) { return 0; }
