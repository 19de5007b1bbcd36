package qtest;

/** A home with a no-argument create. */
public class GreeterHome implements javax.ejb.EJBHome {
    public Greeter create() { return new Greeter("home"); }
    public javax.ejb.EJBMetaData getEJBMetaData() { return () -> GreeterRemote.class; }
}
