package qtest;

/** The bean of the naming tests. */
public class Greeter implements GreeterRemote {
    private final String who;
    private int visits;
    public Greeter(String who) { this.who = who; }
    public String greet(String name) { ++visits; return "Hello " + name + " from " + who; }
    public int visits() { return visits; }
    public javax.ejb.EJBHome getEJBHome() { return new GreeterHome(); }
}
