package qtest;

/** A class with protected, package, private and array members. */
public class Shop implements Shape {
    public Item[] items;
    protected int stock;
    int packageCount;
    private String secret;
    public static final String TAG = "a<b&c";

    public Shop(int stock) { this.stock = stock; }
    public double area() { return 1; }
    public String label(String prefix) { return prefix; }
    protected void restock(int amount) { stock += amount; }
    private void hide() { }
    public static Shop open(int stock) throws IllegalArgumentException { return new Shop(stock); }
}
