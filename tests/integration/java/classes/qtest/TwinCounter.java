package qtest;

/** The counter every loaded Twin class takes its number from. */
public final class TwinCounter {
    private static int last;

    public static synchronized int next() { return ++last; }
}
