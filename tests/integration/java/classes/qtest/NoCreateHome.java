package qtest;

/** A home without create. */
public class NoCreateHome {
    public Greeter make() { return new Greeter("none"); }
}
