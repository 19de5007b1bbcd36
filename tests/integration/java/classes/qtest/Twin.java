package qtest;

/**
 * Loaded by several loaders at once (Loaders): each loaded class numbers
 * itself from a counter of the application's loader. The method is final,
 * so a method id of one of them runs that one's code on any receiver.
 */
public class Twin {
    private static final int SERIAL = TwinCounter.next();
    public int number = SERIAL;

    public final int serial() { return SERIAL; }
}
